/*
 * Narrows the given regions to rectangles round the pixels that differ from the picture last
 * reported. SentPicture keeps that picture in pixels_ and updates it during the comparison, so the
 * caller has to send what changed() returns or the two drift apart.
 */
#include "orv_rdp/changes.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace orv_rdp::frame {

namespace {

bool same_pixel(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

// A band of changed rows: columns [x0, x1), rows [y0, y1].
struct Band {
  std::size_t x0, x1, y0, y1;
  Rect rect() const {
    return Rect{static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), static_cast<std::uint16_t>(x1 - x0),
                static_cast<std::uint16_t>(y1 - y0 + 1)};
  }
};

}  // namespace

std::vector<Rect> SentPicture::changed(std::span<const Rect> rects, std::span<const std::uint8_t> rgba,
                                       std::uint16_t width, std::uint16_t height) {
  const std::size_t stride = std::size_t{width} * 4;
  // Trimmed to the full rows that rgba holds, so later offsets stay inside the buffer.
  if (stride > 0) height = static_cast<std::uint16_t>(std::min<std::size_t>(height, rgba.size() / stride));
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    pixels_.assign(stride * height, 0);
  }
  std::vector<Rect> out;
  bool covered = false;
  for (const Rect& rect : rects) {
    const auto c = rect.clamp(width, height);
    if (!c) continue;
    const std::size_t row = std::size_t{c->w} * 4;
    // While whole_ is set nothing is compared: regions are copied and returned as they are, until
    // a call has included one that covers the full image.
    if (whole_) {
      for (std::size_t y = c->y; y < std::size_t{c->y} + c->h; ++y) {
        const std::size_t at = y * stride + std::size_t{c->x} * 4;
        std::memcpy(pixels_.data() + at, rgba.data() + at, row);
      }
      out.push_back(*c);
      covered = covered || (c->w == width && c->h == height);
      continue;
    }
    std::optional<Band> band;
    std::size_t gap = 0;
    for (std::size_t y = c->y; y < std::size_t{c->y} + c->h; ++y) {
      const std::size_t at = y * stride + std::size_t{c->x} * 4;
      const std::uint8_t* now = rgba.data() + at;
      std::uint8_t* was = pixels_.data() + at;
      if (std::memcmp(now, was, row) == 0) {
        // Up to kJoinRows equal rows are bridged so that close changes share one rectangle. y1
        // stays at the last changed row, so the equal rows that end a band are not part of it.
        if (band && ++gap > kJoinRows) {
          out.push_back(band->rect());
          band.reset();
        }
        continue;
      }
      // The row is known to differ, so both scans stop at a changed pixel at the latest. With
      // changes at columns 3 and 7 of the region, left is 3 and right is 8.
      std::size_t left = 0, right = c->w;
      while (same_pixel(now + left * 4, was + left * 4)) ++left;
      while (same_pixel(now + (right - 1) * 4, was + (right - 1) * 4)) --right;
      std::memcpy(was + left * 4, now + left * 4, (right - left) * 4);
      const std::size_t x0 = c->x + left, x1 = c->x + right;
      if (band) {
        band->x0 = std::min(band->x0, x0);
        band->x1 = std::max(band->x1, x1);
        band->y1 = y;
      } else {
        band = Band{x0, x1, y, y};
      }
      gap = 0;
    }
    if (band) out.push_back(band->rect());
  }
  if (covered) whole_ = false;
  return out;
}

}  // namespace orv_rdp::frame
