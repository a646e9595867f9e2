/*
 * Pins down how changed screen areas are merged: first the geometry of a single Rect, then the
 * decisions of the Coalescer built on it. A test adds rectangles, which may merge on the way in,
 * then takes the sorted result, which empties the pending set. The number of merges is read
 * separately through take_merged, which resets it. The aggressive flag selects the looser area
 * rule and can change between add and take.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "orv_rdp/rect.hpp"

using orv_rdp::frame::Coalescer;
using orv_rdp::frame::Rect;

TEST(Coalesce, RectGeometry) {
  // The product, 4294836225, does not fit a signed 32-bit int, which is what two 16-bit sides
  // would be multiplied in, so the area has to be computed wider.
  EXPECT_EQ((Rect{0, 0, 65535, 65535}.area()), 65535ull * 65535ull);
  struct Clamp {
    Rect r;
    std::optional<Rect> want;
  };
  // The area is 100 by 80. A rectangle at 90,70 of size 30 by 30 keeps the 10 by 10 that lie
  // inside; one with nothing inside gives nullopt, not an empty Rect.
  const Clamp clamps[] = {
      {{100, 0, 5, 5}, std::nullopt},   // starts at the right edge
      {{0, 80, 5, 5}, std::nullopt},    // starts at the bottom edge
      {{0, 0, 0, 5}, std::nullopt},     // empty
      {{0, 0, 5, 0}, std::nullopt},
      {{90, 70, 30, 30}, Rect{90, 70, 10, 10}},
      {{65535, 0, 65535, 1}, std::nullopt},
      {{10, 10, 20, 20}, Rect{10, 10, 20, 20}},
  };
  for (const auto& c : clamps) EXPECT_EQ(c.r.clamp(100, 80), c.want) << c.r.x << "," << c.r.y;
  // Sums are taken wide: a far corner never wraps.
  EXPECT_EQ((Rect{65000, 65000, 535, 535}.unite(Rect{0, 0, 1, 1})), (Rect{0, 0, 65535, 65535}));
  struct Touch {
    Rect a, b;
    bool want;
  };
  // Touching includes a shared edge or corner. The last pair has a far edge at 131070, which would
  // wrap in 16 bits.
  const Touch touches[] = {
      {{0, 0, 10, 10}, {10, 0, 10, 10}, true},   // shared edge
      {{0, 0, 10, 10}, {10, 10, 5, 5}, true},    // corner only
      {{0, 0, 10, 10}, {11, 0, 10, 10}, false},  // one-pixel gap
      {{0, 0, 10, 10}, {0, 11, 10, 10}, false},
      {{0, 0, 10, 10}, {2, 2, 2, 2}, true},      // inside
      {{65535, 65535, 65535, 65535}, {0, 0, 65535, 65535}, true},
  };
  for (const auto& t : touches) {
    EXPECT_EQ(t.a.touches(t.b), t.want);
    EXPECT_EQ(t.b.touches(t.a), t.want);
  }
}

TEST(Coalesce, MergeDecisions) {
  struct Case {
    const char* name;
    bool aggressive;
    std::vector<Rect> add;
    std::vector<Rect> want;  // after take, sorted
    std::uint64_t merged;
  };
  // Two 100 by 100 squares have 20000 pixels together. Side by side their union is also 20000 and
  // they merge; corner to corner it is 40000, too much for normal mode. A gap of one pixel
  // prevents the merge even in aggressive mode, where the area alone would allow it.
  const Case cases[] = {
      {"side by side", false, {{0, 0, 100, 100}, {100, 0, 100, 100}}, {{0, 0, 200, 100}}, 1},
      {"corner, normal", false, {{0, 0, 100, 100}, {100, 100, 100, 100}},
       {{0, 0, 100, 100}, {100, 100, 100, 100}}, 0},
      // 40000 <= 2 x 20000: equality merges.
      {"corner, aggressive", true, {{0, 0, 100, 100}, {100, 100, 100, 100}}, {{0, 0, 200, 200}}, 1},
      {"gap, aggressive", true, {{0, 0, 100, 100}, {101, 0, 100, 100}},
       {{0, 0, 100, 100}, {101, 0, 100, 100}}, 0},
      {"inside", false, {{0, 0, 100, 100}, {10, 10, 5, 5}}, {{0, 0, 100, 100}}, 1},
      // The bridge absorbs the first, restarts, absorbs the second: one merge.
      {"bridge", false, {{0, 0, 100, 100}, {200, 0, 100, 100}, {100, 0, 100, 100}}, {{0, 0, 300, 100}}, 1},
      {"sorted by y then x", false, {{50, 10, 5, 5}, {10, 10, 5, 5}, {0, 0, 5, 5}},
       {{0, 0, 5, 5}, {10, 10, 5, 5}, {50, 10, 5, 5}}, 0},
  };
  for (const auto& c : cases) {
    Coalescer co;
    co.aggressive = c.aggressive;
    for (const auto& r : c.add) co.add(r);
    EXPECT_EQ(co.take(), c.want) << c.name;
    EXPECT_EQ(co.take_merged(), c.merged) << c.name;
    // The first read set the count back to zero.
    EXPECT_EQ(co.take_merged(), 0u) << c.name;
    EXPECT_TRUE(co.is_empty()) << c.name;
  }
}

TEST(Coalesce, TwentyFifthRectangleCollapsesAll) {
  Coalescer co;
  // Five wide and 20 apart, these leave gaps of 15 pixels, so none touch and all 24 stay pending.
  for (std::uint16_t i = 0; i < 24; ++i) co.add(Rect{static_cast<std::uint16_t>(i * 20), 0, 5, 5});
  EXPECT_EQ(co.take_merged(), 0u);
  co.add(Rect{0, 100, 5, 5});
  EXPECT_EQ(co.take_merged(), 1u);
  // The last of the row starts at 23 x 20 = 460 and ends at 465, and the added one ends at 105.
  // The collapse counts as a single merge.
  EXPECT_EQ(co.take(), (std::vector<Rect>{{0, 0, 465, 105}}));
}

TEST(Coalesce, AggressiveTakeMergesPendingPairs) {
  Coalescer co;
  // Kept apart while adding in normal mode, merged by an aggressive take.
  co.add(Rect{0, 0, 100, 100});
  co.add(Rect{100, 100, 100, 100});
  EXPECT_EQ(co.take_merged(), 0u);
  co.aggressive = true;
  EXPECT_EQ(co.take(), (std::vector<Rect>{{0, 0, 200, 200}}));
  EXPECT_EQ(co.take_merged(), 1u);
  EXPECT_TRUE(co.aggressive);  // take keeps the mode
  EXPECT_TRUE(co.take().empty());
}
