// Multi-monitor layouts: checking the configured list against the limits of
// the protocol and the viewer, the client monitor data sent with the
// connection, and judging the server's answer for the viewer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "orv_rdp/frame.hpp"

namespace orv_rdp::monitors {

// One monitor as configured; the first of a list is the primary.
struct MonitorSpec {
  std::optional<std::uint16_t> scale;  // percent
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::int32_t x = 0;  // relative to the primary monitor
  std::int32_t y = 0;
};

struct Placed {
  bool scaled = false;  // a scale was given and lies in 100..500
  std::uint16_t scale = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint16_t w = 0;  // rounded down to even
  std::uint16_t h = 0;
  bool primary = false;
  friend bool operator==(const Placed&, const Placed&) = default;
};

struct MonitorLayout {
  std::vector<Placed> monitors;
  std::int32_t left = 0;  // the smallest x and y: never positive
  std::int32_t top = 0;
  std::uint16_t width = 0;  // the bounding box
  std::uint16_t height = 0;

  // A monitor definition of the GCC client monitor data (inclusive edges).
  struct Def {
    std::int32_t left, top, right, bottom;
    std::uint32_t flags;  // 1: the primary
    friend bool operator==(const Def&, const Def&) = default;
  };
  std::vector<Def> client_data() const;
};

enum class Problem : std::uint8_t { Count = 0, Size = 1, Primary = 2, Overlap = 3, Box = 4, Area = 5 };

inline constexpr std::size_t kMaxMonitors = 16;
inline constexpr std::uint32_t kMinSide = 200;
inline constexpr std::uint32_t kMaxSide = 8192;
inline constexpr std::int64_t kMaxBox = 16383;
inline constexpr std::int64_t kMaxArea = 33554432;

// Checks the first `count` specs; the first problem found wins.
std::expected<MonitorLayout, Problem> validate(std::span<const MonitorSpec> specs, std::size_t count);

enum class Outcome : std::uint8_t { Invalid = 0, Limited = 1, None = 0xFF };

struct Resolved {
  std::optional<MonitorLayout> layout;
  Outcome outcome = Outcome::None;
  std::optional<Problem> problem;
};
// The planning rule: the policy's permission and limit around validate.
Resolved resolve(bool enabled, std::span<const MonitorSpec> specs, std::uint32_t limit, bool allowed);

// The server's answer: its monitor definitions in its order, against the
// negotiated desktop. Nothing when it does not match the request.
std::optional<std::vector<frame::MonitorRect>> judge(const MonitorLayout& requested,
                                                     std::optional<std::span<const MonitorLayout::Def>> server,
                                                     std::uint16_t desktop_w, std::uint16_t desktop_h);

}  // namespace orv_rdp::monitors
