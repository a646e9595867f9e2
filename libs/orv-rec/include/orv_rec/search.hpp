// Search in one recording as a person saw or typed it: output and keystrokes
// with escape sequences removed, without regard to case, never across a line
// break. Streams the file; memory stays bounded whatever its size.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_rec::search {

inline constexpr std::uint32_t kMaxCount = 9999;

struct RecordingHit {
  std::uint32_t count = 0;
  std::optional<double> at;
  std::optional<std::string> snippet;
  std::optional<std::string> source;  // "input" or "output"
  bool cancelled = false;

  orv_core::Json to_json() const;
};

// The query is text, not a pattern. `cancel`, when given, is looked at every
// 4096 lines.
std::expected<RecordingHit, std::string> search_recording(
    const std::filesystem::path& path, std::string_view query,
    const std::shared_ptr<const std::atomic<bool>>& cancel = nullptr);

}  // namespace orv_rec::search
