#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orv_rdp/changes.hpp"

using orv_rdp::frame::Rect;
using orv_rdp::frame::SentPicture;

namespace {

// A small RGBA picture whose pixels are set one by one.
struct Picture {
  std::uint16_t w, h;
  std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0);
  void set(int x, int y, std::uint8_t v) { rgba[(std::size_t(y) * w + x) * 4] = v; }
};

std::vector<Rect> changed(SentPicture& sent, const Picture& p, std::vector<Rect> rects) {
  return sent.changed(rects, p.rgba, p.w, p.h);
}

}  // namespace

TEST(SentPicture, RegionsGoWholeUntilTheViewerHasTheWholePicture) {
  SentPicture sent;
  Picture p{40, 30};
  const Rect part{2, 2, 5, 5};
  EXPECT_EQ(changed(sent, p, {part}), std::vector{part});  // equal to black, yet the viewer's picture is unknown
  EXPECT_EQ(changed(sent, p, {{0, 0, 40, 30}}), (std::vector<Rect>{{0, 0, 40, 30}}));
  EXPECT_TRUE(changed(sent, p, {{0, 0, 40, 30}}).empty());  // nothing differs now
  sent.forget();
  EXPECT_EQ(changed(sent, p, {part}), std::vector{part});
}

TEST(SentPicture, CutsABoxAroundDistantChangesIntoTrimmedBands) {
  SentPicture sent;
  Picture p{40, 40};
  (void)changed(sent, p, {{0, 0, 40, 40}});
  p.set(5, 1, 9);
  p.set(8, 3, 9);  // one equal row between: the same band
  p.set(20, 3 + SentPicture::kJoinRows + 1, 9);  // as many equal rows as may join: still the same band
  p.set(30, 35, 9);  // farther down: a band of its own
  p.set(39, 39, 7);  // outside the reported box: not looked at
  EXPECT_EQ(changed(sent, p, {{0, 0, 39, 39}}),
            (std::vector<Rect>{{5, 1, 16, SentPicture::kJoinRows + 4}, {30, 35, 1, 1}}));
  // What went out counts as sent; a second look finds nothing, the pixel left out still differs.
  EXPECT_TRUE(changed(sent, p, {{0, 0, 39, 39}}).empty());
  EXPECT_EQ(changed(sent, p, {{0, 0, 40, 40}}), (std::vector<Rect>{{39, 39, 1, 1}}));
  // A pixel changed back to what was sent before the last change differs again.
  p.set(30, 35, 0);
  EXPECT_EQ(changed(sent, p, {{30, 35, 1, 1}, {0, 0, 40, 40}}), (std::vector<Rect>{{30, 35, 1, 1}}));
}

TEST(SentPicture, ANewSizeStartsBlackAndAShortBufferIsNotReadPast) {
  SentPicture sent;
  Picture p{10, 10};
  (void)changed(sent, p, {{0, 0, 10, 10}});
  Picture q{20, 10};
  q.set(15, 4, 3);
  EXPECT_EQ(changed(sent, q, {{0, 0, 20, 10}}), (std::vector<Rect>{{15, 4, 1, 1}}));
  Picture shortened{20, 10};
  shortened.rgba.resize(std::size_t{20} * 4 * 5);  // five rows only
  shortened.set(1, 2, 1);
  EXPECT_EQ(changed(sent, shortened, {{0, 0, 20, 10}}), (std::vector<Rect>{{1, 2, 1, 1}}));
}
