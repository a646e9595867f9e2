// The picture as the viewer was last sent it. Servers report changed areas
// coarsely (one box around distant changes, repaints of equal pixels); the
// encoder sends only the rows and columns whose pixels differ from it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orv_rdp/rect.hpp"

namespace orv_rdp::frame {

class SentPicture {
 public:
  // Rows of equal pixels between two changed ones that still join them into
  // one rectangle: fewer, larger updates for a few bytes more.
  static constexpr std::uint16_t kJoinRows = 8;

  // The viewer's picture is unknown (a new viewer): regions go out whole
  // until one of them covers the whole picture.
  void forget() { whole_ = true; }

  // The parts of `rects` that differ from what was sent, each cut into bands
  // of changed rows trimmed to their changed columns; they count as sent.
  // A new size starts from a black picture, as the viewer's does.
  std::vector<Rect> changed(std::span<const Rect> rects, std::span<const std::uint8_t> rgba, std::uint16_t width,
                            std::uint16_t height);

 private:
  std::vector<std::uint8_t> pixels_;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  bool whole_ = true;
};

}  // namespace orv_rdp::frame
