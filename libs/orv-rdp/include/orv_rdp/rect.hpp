// Rectangles of the desktop image and the coalescer that merges the regions
// changed between two frame ticks into a few tight ones, at most 24 pending.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orv_rdp::frame {

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t w = 0;
  std::uint16_t h = 0;

  std::uint64_t area() const { return std::uint64_t{w} * h; }
  // Cut to the image; nothing when it starts outside it or is empty.
  std::optional<Rect> clamp(std::uint16_t width, std::uint16_t height) const;
  // The smallest rectangle holding both (sides kept in 16 bits).
  Rect unite(const Rect& other) const;
  // Closed spans overlap on both axes: shared edges and corners touch.
  bool touches(const Rect& other) const;

  friend bool operator==(const Rect&, const Rect&) = default;
};

class Coalescer {
 public:
  static constexpr std::size_t kMaxPending = 24;

  void add(Rect r);
  // The pending rectangles sorted by (y, x); the set is left empty.
  std::vector<Rect> take();
  std::uint64_t take_merged();
  bool is_empty() const { return rects_.empty(); }

  // Merge more eagerly; the pacer sets it on every frame tick.
  bool aggressive = false;

 private:
  std::vector<Rect> rects_;
  std::uint64_t merged_ = 0;
};

}  // namespace orv_rdp::frame
