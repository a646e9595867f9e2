#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "orv_core/wire.hpp"
#include "orv_rdp/frame.hpp"

using namespace orv_rdp::frame;
using orv_rdp::session::MeterSnapshot;

namespace {

// An image whose every byte tells its position, so misplaced copies show.
std::vector<std::uint8_t> pattern(std::uint16_t w, std::uint16_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return px;
}

struct Entry {
  Rect r;
  std::vector<std::uint8_t> pixels;
};

// Reads one Update message back, checking its declared length is exact.
std::vector<Entry> parse_update(const Bytes& m) {
  orv_core::wire::Reader r(m);
  EXPECT_EQ(*r.u8(), 2);
  const std::uint16_t count = *r.u16();
  std::vector<Entry> out;
  for (std::uint16_t i = 0; i < count; ++i) {
    Entry e;
    e.r = Rect{*r.u16(), *r.u16(), *r.u16(), *r.u16()};
    auto px = r.bytes(std::size_t{e.r.w} * e.r.h * 4);
    EXPECT_TRUE(px.has_value());
    if (!px) return out;
    e.pixels.assign(px->begin(), px->end());
    out.push_back(std::move(e));
  }
  EXPECT_TRUE(r.empty());
  return out;
}

std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& img, std::uint16_t iw, const Rect& r) {
  std::vector<std::uint8_t> out;
  for (std::size_t row = 0; row < r.h; ++row) {
    const std::size_t at = ((r.y + row) * iw + r.x) * 4;
    out.insert(out.end(), img.begin() + at, img.begin() + at + r.w * 4);
  }
  return out;
}

}  // namespace

TEST(RdpMessages, FixedMessagesHaveTheirBytes) {
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  const std::vector<std::uint8_t> clip{'a', 0, 'b'};
  const std::vector<std::uint8_t> two_px{1, 2, 3, 4, 5, 6, 7, 8};
  const MonitorRect mons[] = {{0, 0, 1920, 1080, true}, {1920, 0, 1280, 1024, false}};
  const Case cases[] = {
      {"size", encode_size(1920, 1080), {1, 0x07, 0x80, 0x04, 0x38}},
      {"hidden pointer", encode_cursor(5, 6, 32, 32, std::nullopt), {3, 0, 5, 0, 6, 0, 0, 0, 0}},
      {"hidden pointer at 0", encode_cursor(0, 0, 0, 0, std::nullopt), {3, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"default pointer", encode_cursor_default(), {3, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
      {"bitmap pointer", encode_cursor(1, 0, 2, 1, std::span<const std::uint8_t>(two_px)),
       {3, 0, 1, 0, 0, 0, 2, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"clipboard with NUL", encode_clipboard(clip), {4, 0, 0, 0, 3, 'a', 0, 'b'}},
      {"caps", encode_caps(kCapDynamicResize), {5, 1}},
      {"audio", encode_audio(7, 0x01020304, 48000, 2, std::span<const std::uint8_t>(two_px).first(4)),
       {7, 0, 0, 0, 7, 1, 2, 3, 4, 0, 0, 0xBB, 0x80, 2, 0, 0, 0, 4, 1, 2, 3, 4}},
      {"monitors", encode_monitors(mons),
       {8, 2, 0, 0, 0, 0, 0x07, 0x80, 0x04, 0x38, 1, 0x07, 0x80, 0, 0, 0x05, 0, 0x04, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(RdpMessages, StatsIsFortyOneBytesInFieldOrder) {
  MeterSnapshot s;
  s.codec = 1;
  s.window_ms = 1000;
  s.server_updates = 2;
  s.server_pdus = 3;
  s.decode_avg_us = 4;
  s.decode_p95_us = 5;
  s.ack_wait_ms = 6;
  s.skipped = 7;
  s.merged = 0xFFFFFFFF;
  s.sent_unix_ms = 0x0000018C12345678;
  const Bytes m = encode_stats(s);
  ASSERT_EQ(m.size(), 41u);
  orv_core::wire::Reader r(m);
  EXPECT_EQ(*r.u8(), 6);
  EXPECT_EQ(*r.u8(), 0);
  EXPECT_EQ(*r.u8(), 1);
  EXPECT_EQ(*r.u16(), 1000);
  for (std::uint32_t want : {2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(*r.u32(), want);
  // The viewer reads the time as two big-endian halves.
  EXPECT_EQ(*r.u32(), 0x18Cu);
  EXPECT_EQ(*r.u32(), 0x12345678u);
}

TEST(RdpMessages, MonitorsTakeAtMost255) {
  const std::vector<MonitorRect> many(300, MonitorRect{0, 0, 10, 10, false});
  const Bytes m = encode_monitors(many);
  EXPECT_EQ(m[1], 255);
  EXPECT_EQ(m.size(), 2u + 9 * 255);
}

TEST(RdpMessages, UpdatesBandAndPackWithinTheBudget) {
  struct Case {
    const char* name;
    std::uint16_t iw, ih;
    std::vector<Rect> rects;
    std::size_t budget;
    std::vector<std::vector<Rect>> want;  // entries per message
  };
  const Case cases[] = {
      {"all outside", 100, 100, {{100, 0, 5, 5}, {0, 100, 5, 5}, {3, 3, 0, 4}, {3, 3, 4, 0}}, 1 << 20, {}},
      {"empty list", 100, 100, {}, 1 << 20, {}},
      {"two small share", 100, 100, {{0, 0, 10, 10}, {50, 50, 10, 10}}, 1 << 20,
       {{{0, 0, 10, 10}, {50, 50, 10, 10}}}},
      {"clipped at the edge", 100, 50, {{90, 40, 20, 20}}, 1 << 20, {{{90, 40, 10, 10}}}},
      // 40 bytes a row, 100 allowed: two rows per band, one band per message.
      {"bands", 10, 10, {{0, 0, 10, 5}}, 100, {{{0, 0, 10, 2}}, {{0, 2, 10, 2}}, {{0, 4, 10, 1}}}},
      // A row wider than the budget still goes whole, one per entry.
      {"row wider than budget", 100, 3, {{0, 0, 100, 3}}, 16, {{{0, 0, 100, 1}}, {{0, 1, 100, 1}}, {{0, 2, 100, 1}}}},
      // Exactly at the budget stays in one message.
      {"fills exactly", 10, 10, {{0, 0, 5, 1}, {0, 5, 5, 1}}, 40, {{{0, 0, 5, 1}, {0, 5, 5, 1}}}},
      {"one byte over", 10, 10, {{0, 0, 5, 1}, {0, 5, 5, 1}}, 39, {{{0, 0, 5, 1}}, {{0, 5, 5, 1}}}},
  };
  for (const auto& c : cases) {
    const auto img = pattern(c.iw, c.ih);
    const auto msgs = encode_updates(img, c.iw, c.ih, c.rects, c.budget);
    ASSERT_EQ(msgs.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < msgs.size(); ++i) {
      const auto entries = parse_update(msgs[i]);
      ASSERT_EQ(entries.size(), c.want[i].size()) << c.name << " message " << i;
      for (std::size_t j = 0; j < entries.size(); ++j) {
        EXPECT_EQ(entries[j].r, c.want[i][j]) << c.name;
        EXPECT_EQ(entries[j].pixels, cut(img, c.iw, entries[j].r)) << c.name;
      }
    }
  }
}

TEST(RdpMessages, FullHdScreenIsEightMessages) {
  const auto img = pattern(1920, 1080);
  const Rect full{0, 0, 1920, 1080};
  const auto msgs = encode_updates(img, 1920, 1080, std::span(&full, 1), 1048576);
  ASSERT_EQ(msgs.size(), 8u);
  std::uint16_t y = 0;
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const auto entries = parse_update(msgs[i]);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].r, (Rect{0, y, 1920, static_cast<std::uint16_t>(i < 7 ? 136 : 128)}));
    y = static_cast<std::uint16_t>(y + entries[0].r.h);
  }
  EXPECT_EQ(y, 1080);
}

TEST(RdpMessages, CountIsCappedAt65535Entries) {
  const auto img = pattern(2, 2);
  const std::vector<Rect> rects(65536, Rect{0, 0, 1, 1});
  const auto msgs = encode_updates(img, 2, 2, rects, std::size_t{1} << 30);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(parse_update(msgs[0]).size(), 65535u);
  EXPECT_EQ(parse_update(msgs[1]).size(), 1u);
}

TEST(RdpMessages, ShortImageBufferIsNeverReadPast) {
  // Room for two of the four rows the image claims.
  const std::vector<std::uint8_t> img(4 * 4 * 2, 9);
  const Rect all{0, 0, 4, 4};
  const auto msgs = encode_updates(img, 4, 4, std::span(&all, 1), 1 << 20);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(parse_update(msgs[0])[0].r, (Rect{0, 0, 4, 2}));
}
