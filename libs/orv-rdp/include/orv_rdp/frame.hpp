// The binary messages the engine sends to the viewer page: a type byte, then
// big-endian fields; no overall length, the reader derives it from the type.
// Pixels are RGBA, 4 bytes each, rows without padding. No writer can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv_rdp/meter.hpp"
#include "orv_rdp/rect.hpp"

namespace orv_rdp::frame {

using Bytes = std::vector<std::uint8_t>;

enum class Kind : std::uint8_t {
  Size = 1,
  Update = 2,
  Cursor = 3,
  Clipboard = 4,
  Caps = 5,
  Stats = 6,
  Audio = 7,
  Monitors = 8,
};

// Caps flag: the viewer may ask for a new desktop size.
inline constexpr std::uint8_t kCapDynamicResize = 1;

// One monitor of an applied layout, in desktop coordinates.
struct MonitorRect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t w = 0;
  std::uint16_t h = 0;
  bool primary = false;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

Bytes encode_size(std::uint16_t width, std::uint16_t height);

// Update messages for `rects` cut from the image: each rectangle is clipped,
// split into bands of whole rows, and the bands are packed so that no message
// holds more than `max_pixel_bytes` of pixels (a single row wider than that
// goes alone). An empty or fully clipped list gives no message. `pixels` holds
// width x height x 4 bytes; rows it lacks count as outside the image.
std::vector<Bytes> encode_updates(std::span<const std::uint8_t> pixels, std::uint16_t width,
                                  std::uint16_t height, std::span<const Rect> rects,
                                  std::size_t max_pixel_bytes);

// Without pixels the pointer is hidden and width and height are written as 0.
Bytes encode_cursor(std::uint16_t hot_x, std::uint16_t hot_y, std::uint16_t width,
                    std::uint16_t height, std::optional<std::span<const std::uint8_t>> pixels);
Bytes encode_cursor_default();
Bytes encode_clipboard(std::span<const std::uint8_t> text);
Bytes encode_caps(std::uint8_t flags);
Bytes encode_stats(const session::MeterSnapshot& s);
Bytes encode_audio(std::uint32_t seq, std::uint32_t server_ts, std::uint32_t sample_rate,
                   std::uint8_t channels, std::span<const std::uint8_t> samples);
// At most the first 255 monitors.
Bytes encode_monitors(std::span<const MonitorRect> monitors);

}  // namespace orv_rdp::frame
