/*
 * Feeds hand-built RFB client messages to the client filter and compares the bytes that come out,
 * the errors, the recorded events and the counters. Small builders make the messages, and a shared
 * runner checks that the output is the same however the input is cut into pieces. That runner
 * takes its filter by value, so a test that also reads counters or events feeds its own filter
 * again afterwards. Input for a filter made by normal() begins with the one-byte ClientInit, and
 * messages are framed from the second byte on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orv_vnc/filter.hpp"

namespace {

using orv_vnc::filter::ClientFilter;
using orv_vnc::filter::FilterError;
using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Big-endian, as RFB sends integers: 7 becomes 0, 0, 0, 7.
Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes key_event() { return {4, 1, 0, 0, 0, 0, 0, 0x61}; }
// Bit 0x80 of the mask announces a seventh byte, so the filter has to look at the mask before it
// knows the length: pointer(1) is six bytes, pointer(0x80) seven.
Bytes pointer(std::uint8_t mask) {
  Bytes b = {5, mask, 0, 10, 0, 20};
  if (mask & 0x80) b.push_back(1);
  return b;
}
Bytes fb_request() { return {3, 0, 0, 0, 0, 0, 0, 100, 0, 100}; }
Bytes cut_text(const std::string& text) {
  Bytes b = cat({{6, 0, 0, 0}, u32(static_cast<std::uint32_t>(text.size()))});
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
// An extended-clipboard message: negative length, flags, then payload.
Bytes extended_cut(std::uint32_t flags, std::size_t extra) {
  // The length counts the four flag bytes too: extra = 6 gives 10, sent as -10, which is
  // 0xFFFFFFF6.
  const auto len = static_cast<std::int32_t>(4 + extra);
  Bytes b = cat({{6, 0, 0, 0}, u32(static_cast<std::uint32_t>(-len)), u32(flags)});
  b.insert(b.end(), extra, 0xAB);
  return b;
}

ClientFilter normal(bool view_only = false, std::uint8_t clipboard = 2, std::optional<bool> shared = {}) {
  return ClientFilter::after_handshake(view_only, clipboard, shared);
}

// Feeds `input` whole and again split at every byte; both must agree.
Bytes run(ClientFilter filter, const Bytes& input) {
  Bytes whole;
  // Feeding changes the filter's state, so the untouched copy is taken before the first feed and
  // every later pass starts from it.
  ClientFilter copy = filter;
  EXPECT_TRUE(filter.feed(input, whole));
  // Both ends are included, so an empty feed before or after the input must succeed as well and
  // add nothing.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    ClientFilter f = copy;
    Bytes split;
    EXPECT_TRUE(f.feed(std::span(input).first(cut), split));
    EXPECT_TRUE(f.feed(std::span(input).subspan(cut), split));
    EXPECT_EQ(split, whole) << "split at " << cut;
  }
  // And one byte at a time.
  ClientFilter f = copy;
  Bytes single;
  for (const auto b : input) EXPECT_TRUE(f.feed(std::span(&b, 1), single));
  EXPECT_EQ(single, whole);
  return whole;
}

TEST(VncFilter, ClientInitTakesTheSharedSetting) {
  // A setting replaces the client's byte in either direction; without one the byte goes through as
  // sent.
  EXPECT_EQ(run(normal(false, 2, true), {0}), Bytes{1});
  EXPECT_EQ(run(normal(false, 2, false), {1}), Bytes{0});
  EXPECT_EQ(run(normal(false, 2, std::nullopt), {1}), Bytes{1});
}

TEST(VncFilter, SetEncodingsLosesH264AndExtendedClipboardUnlessAllowed) {
  // Four encodings go in. Mode 1 drops 50 and 0xC0A1E5CE, mode 2 drops just 50, and the count in
  // the header must follow: 2 and 3.
  const Bytes msg = cat({{2, 0, 0, 4}, u32(7), u32(50), u32(0xC0A1E5CE), u32(0)});
  EXPECT_EQ(run(normal(false, 1), cat({{0}, msg})), cat({{0}, {2, 0, 0, 2}, u32(7), u32(0)}));
  EXPECT_EQ(run(normal(false, 2), cat({{0}, msg})), cat({{0}, {2, 0, 0, 3}, u32(7), u32(0xC0A1E5CE), u32(0)}));
}

TEST(VncFilter, FramesEveryKnownMessage) {
  const Bytes fence = {248, 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'};
  const Bytes desktop = cat({{251, 0, 0, 100, 0, 100, 1, 0}, Bytes(16, 9)});
  const Bytes qemu = {255, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 30};
  const Bytes pixel = cat({{0}, Bytes(19, 1)});
  const Bytes cont = {150, 1, 0, 0, 0, 0, 0, 10, 0, 10};
  const Bytes xvp = {250, 0, 1, 2};
  // The messages run back to back, so a wrong length for one would make the filter read the next
  // type from the wrong place.
  const Bytes all = cat({{1}, pixel, fb_request(), key_event(), pointer(0x80), pointer(1), fence, desktop, qemu,
                         cont, xvp, cut_text("hi")});
  EXPECT_EQ(run(normal(), all), all);
}

TEST(VncFilter, ViewOnlyDropsInputOnly) {
  auto f = normal(true);
  const Bytes desktop = cat({{251, 0, 0, 100, 0, 100, 1, 0}, Bytes(16, 9)});
  const Bytes qemu = {255, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 30};
  const Bytes in = cat({{1}, key_event(), pointer(0x80), fb_request(), Bytes{250, 0, 1, 2}, desktop, qemu,
                        pointer(0)});
  EXPECT_EQ(run(f, in), cat({{1}, fb_request()}));
  Bytes out;
  ASSERT_TRUE(f.feed(in, out));
  // run() worked on a copy, so this filter has seen the stream once: key, two pointers, xvp,
  // desktop size and QEMU key make six.
  EXPECT_EQ(f.blocked_input(), 6u);
}

TEST(VncFilter, ClipboardModes) {
  const Bytes plain = cut_text("hello");
  // Text with HTML (0x01 | 0x04): another format besides text.
  const Bytes rich = extended_cut(0x10000005, 20);
  const Bytes text_only = extended_cut(0x10000001, 6);
  const Bytes tiny = extended_cut(0, 0);  // flags only
  struct Case {
    std::uint8_t mode;
    Bytes in;
    bool passes;
  } cases[] = {
      {0, plain, false}, {1, plain, true},      {2, plain, true},    {0, rich, false},     {1, rich, false},
      {2, rich, true},   {1, text_only, true},  {0, text_only, false}, {2, tiny, true},
  };
  for (const auto& c : cases) {
    auto f = normal(false, c.mode);
    // The request behind the clipboard message shows that a dropped payload is skipped to its
    // exact end.
    const Bytes out = run(f, cat({{1}, c.in, fb_request()}));
    EXPECT_EQ(out, c.passes ? cat({{1}, c.in, fb_request()}) : cat({{1}, fb_request()}))
        << "mode " << int{c.mode};
    Bytes again;
    ASSERT_TRUE(f.feed(cat({{1}, c.in}), again));
    EXPECT_EQ(f.take_events().size(), c.passes ? 1u : 0u);
    EXPECT_EQ(f.blocked_clipboard(), c.passes ? 0u : 1u);
  }
  // An extended message of three bytes or fewer has no flags: dropped in text mode.
  Bytes short_ext = cat({{6, 0, 0, 0}, u32(static_cast<std::uint32_t>(-3)), {1, 2, 3}});
  EXPECT_EQ(run(normal(false, 1), cat({{1}, short_ext, fb_request()})), cat({{1}, fb_request()}));
}

TEST(VncFilter, ClipboardSizeLimit) {
  auto f = normal(false, 1);
  Bytes out;
  // At the limit the header passes and the payload streams through.
  ASSERT_TRUE(f.feed(cat({{1, 6, 0, 0, 0}, u32(104'857'600)}), out));
  // No payload has arrived yet, but the event is already there: it is raised by the header.
  EXPECT_EQ(f.state(), ClientFilter::State::CopyRest);
  ASSERT_EQ(f.take_events().size(), 1u);
  // One byte over the limit as plain text, the lowest 32-bit value, whose negation does not fit a
  // signed 32-bit integer, and one byte over as an extended length (-104'857'601).
  for (const std::uint32_t len : {104'857'601u, 0x80000000u, 0xF9BFFFFFu}) {
    auto g = normal(false, 2);
    Bytes o;
    auto r = g.feed(cat({{1, 6, 0, 0, 0}, u32(len)}), o);
    ASSERT_FALSE(r) << len;
    EXPECT_EQ(r.error().kind, FilterError::Kind::Malformed);
    EXPECT_EQ(r.error().reason_key, "be.remote.vnc.filter.reasonClipboard");
  }
}

TEST(VncFilter, RefusesWhatItCannotFrame) {
  orv_i18n::set_language("en");
  auto f = normal();
  Bytes out;
  // The first 1 is ClientInit; the second stands where a message type is expected.
  auto r = f.feed(Bytes{1, 1}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FilterError::Kind::UnknownMessage);
  EXPECT_EQ(r.error().type, 1);
  EXPECT_EQ(r.error().msg().render_in("en"), "Unknown RFB client message 1");
  auto q = normal();
  // Subtype 1 is refused from its first bytes, without waiting for more; subtype 0 is framed in
  // the tests above.
  r = q.feed(Bytes{1, 255, 1, 0}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg().render_in("en"), "Invalid RFB client message: QEMU message subtype");
}

TEST(VncFilter, PassThroughPassesAnything) {
  // After the first byte come types and a QEMU subtype that a normal filter refuses or does not
  // know.
  const Bytes any = {1, 1, 200, 7, 255, 3, 0};
  EXPECT_EQ(run(ClientFilter::passthrough(), any), any);
}

}  // namespace
