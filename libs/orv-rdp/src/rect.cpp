#include "orv_rdp/rect.hpp"

#include <algorithm>
#include <utility>

namespace orv_rdp::frame {

namespace {

std::uint16_t side(std::uint32_t v) { return static_cast<std::uint16_t>(v); }

bool should_merge(const Rect& a, const Rect& b, double factor) {
  if (!a.touches(b)) return false;
  return static_cast<double>(a.unite(b).area()) <=
         factor * (static_cast<double>(a.area()) + static_cast<double>(b.area()));
}

// Removes element i; the last one takes its slot.
void swap_remove(std::vector<Rect>& v, std::size_t i) {
  v[i] = v.back();
  v.pop_back();
}

}  // namespace

std::optional<Rect> Rect::clamp(std::uint16_t width, std::uint16_t height) const {
  if (x >= width || y >= height || w == 0 || h == 0) return std::nullopt;
  const std::uint32_t right = std::min<std::uint32_t>(width, std::uint32_t{x} + w);
  const std::uint32_t bottom = std::min<std::uint32_t>(height, std::uint32_t{y} + h);
  return Rect{x, y, side(right - x), side(bottom - y)};
}

Rect Rect::unite(const Rect& o) const {
  const std::uint16_t nx = std::min(x, o.x);
  const std::uint16_t ny = std::min(y, o.y);
  const std::uint32_t right = std::max(std::uint32_t{x} + w, std::uint32_t{o.x} + o.w);
  const std::uint32_t bottom = std::max(std::uint32_t{y} + h, std::uint32_t{o.y} + o.h);
  return Rect{nx, ny, side(right - nx), side(bottom - ny)};
}

bool Rect::touches(const Rect& o) const {
  return std::uint32_t{x} <= std::uint32_t{o.x} + o.w && std::uint32_t{o.x} <= std::uint32_t{x} + w &&
         std::uint32_t{y} <= std::uint32_t{o.y} + o.h && std::uint32_t{o.y} <= std::uint32_t{y} + h;
}

void Coalescer::add(Rect r) {
  const double factor = aggressive ? 2.0 : 1.25;
  bool any = false;
  for (std::size_t i = 0; i < rects_.size();) {
    if (should_merge(rects_[i], r, factor)) {
      r = r.unite(rects_[i]);
      swap_remove(rects_, i);
      any = true;
      i = 0;
    } else {
      ++i;
    }
  }
  if (any) ++merged_;
  rects_.push_back(r);
  if (rects_.size() > kMaxPending) {
    Rect all = rects_.front();
    for (std::size_t i = 1; i < rects_.size(); ++i) all = all.unite(rects_[i]);
    rects_.assign(1, all);
    ++merged_;
  }
}

std::vector<Rect> Coalescer::take() {
  if (aggressive) {
    bool again = true;
    while (again) {
      again = false;
      for (std::size_t i = 0; i < rects_.size() && !again; ++i) {
        for (std::size_t j = i + 1; j < rects_.size(); ++j) {
          if (should_merge(rects_[i], rects_[j], 2.0)) {
            rects_[i] = rects_[i].unite(rects_[j]);
            swap_remove(rects_, j);
            ++merged_;
            again = true;
            break;
          }
        }
      }
    }
  }
  std::vector<Rect> out = std::move(rects_);
  rects_.clear();
  std::stable_sort(out.begin(), out.end(),
                   [](const Rect& a, const Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return out;
}

std::uint64_t Coalescer::take_merged() { return std::exchange(merged_, 0); }

}  // namespace orv_rdp::frame
