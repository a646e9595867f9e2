/*
 * Checks the clipboard logic without a channel or server: first the newline and UTF-16 conversions
 * alone, then the backend that applies them. new_backend returns a backend and a link that share
 * an event queue and the viewer's text. The tests set that text through link.local, call the
 * backend as the channel would, and drain link.events to see what was queued. A request the
 * backend ignores therefore shows up as an empty queue.
 */
#include "orv_rdp/clipboard.hpp"

#include <gtest/gtest.h>

namespace orv_rdp::clip {
namespace {

// Writes each unit low byte first, as the clipboard data is laid out. No terminator is added;
// tests that need a zero unit pass a view with an explicit length, since a plain literal would
// stop at the first NUL.
std::vector<std::uint8_t> utf16(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

std::vector<ClipEvent> drain(EventQueue& q) {
  std::vector<ClipEvent> out;
  while (auto e = q.try_pop()) out.push_back(std::move(*e));
  return out;
}

TEST(RdpClipboard, NewlineConversions) {
  struct Case {
    std::string_view in, windows, back;
  };
  // A CR is added only before an LF that lacks one, and removed only directly before an LF. So
  // "\r\r\n" is left alone going out and loses just one CR coming back, and a lone CR survives
  // both ways.
  const Case cases[] = {
      {"a\nb\r\nc", "a\r\nb\r\nc", "a\nb\nc"},
      {"\n\n", "\r\n\r\n", "\n\n"},
      {"x\ry", "x\ry", "x\ry"},
      {"end\r", "end\r", "end\r"},
      {"\r\r\n", "\r\r\n", "\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_windows(c.in), c.windows) << c.in;
    EXPECT_EQ(from_windows(c.in), c.back) << c.in;
  }
  EXPECT_EQ(from_windows("one\r\ntwo\rthree"), "one\ntwo\rthree");
}

TEST(RdpClipboard, Utf16BothWays) {
  // The length 6 counts UTF-16 units: three single ones, two for the emoji's surrogate pair, and
  // the terminator.
  EXPECT_EQ(utf16_of("aé€😀"), utf16(std::u16string_view(u"aé€😀\0", 6)));
  EXPECT_EQ(utf8_of(utf16(u"aé€😀")), "aé€😀");
  EXPECT_EQ(utf8_of(utf16(std::u16string_view(u"hi\0x", 4))), "hi");
  EXPECT_EQ(utf8_of(utf16(u"ok")), "ok");
  auto odd = utf16(u"ok");
  // A trailing half unit is ignored and does not make the whole text fail.
  odd.push_back('!');
  EXPECT_EQ(utf8_of(odd), "ok");
  EXPECT_EQ(utf8_of(utf16(std::u16string_view(u"\xD83D", 1))), std::nullopt);  // lone high surrogate
  EXPECT_EQ(utf8_of(utf16(std::u16string_view(u"\xDE00z", 2))), std::nullopt);
  // The first byte of a two-byte sequence with nothing after it.
  EXPECT_EQ(utf16_of("\xC3"), std::nullopt);
  EXPECT_EQ(utf16_of("\xED\xA0\x80"), std::nullopt);  // an encoded surrogate
  EXPECT_EQ(utf16_of("\xC0\x80"), std::nullopt);      // overlong
}

TEST(RdpClipboard, LocalTextIsOfferedAndServed) {
  auto [backend, link] = new_backend();
  backend.on_request_format_list();
  backend.on_format_data_request(kUnicodeText);
  // The list request queues nothing, while the data request still gets a failure answer, so one
  // event is left.
  EXPECT_EQ(drain(*link.events), (std::vector<ClipEvent>{Response{false, {}}})) << "nothing before the viewer's text";

  link.local->set("a\nb\r\n");
  backend.on_request_format_list();
  backend.on_format_data_request(kUnicodeText);
  backend.on_format_data_request(1);  // CF_TEXT
  // Seven units: the bare LF gains a CR, the existing CR LF is not doubled, and a terminator
  // follows.
  const std::vector<ClipEvent> want{FormatList{{Format{13, ""}}}, Response{true, utf16(std::u16string_view(u"a\r\nb\r\n\0", 7))},
                                    Response{false, {}}};
  EXPECT_EQ(drain(*link.events), want);
}

TEST(RdpClipboard, RemoteCopyAsksOnlyForUnicodeText) {
  auto [backend, link] = new_backend();
  const std::vector<Format> bitmaps{{2, ""}, {8, ""}};
  backend.on_remote_copy(bitmaps);
  EXPECT_TRUE(drain(*link.events).empty());
  // The text format comes last, so the whole list has to be searched.
  const std::vector<Format> mixed{{1, ""}, {49000, "HTML Format"}, {13, ""}};
  backend.on_remote_copy(mixed);
  EXPECT_EQ(drain(*link.events), std::vector<ClipEvent>{Paste{13}});
}

TEST(RdpClipboard, RemoteTextWithinLimits) {
  auto [backend, link] = new_backend();
  struct Case {
    const char* name;
    bool ok;
    std::vector<std::uint8_t> data;
    std::optional<std::string> forwarded;
  };
  // Where forwarded is nullopt no event at all may be queued; text that decodes to nothing is
  // dropped, not sent as an empty Text.
  const std::vector<Case> cases{
      {"newlines", true, utf16(u"one\r\ntwo\rthree"), "one\ntwo\rthree"},
      {"stops at NUL", true, utf16(std::u16string_view(u"ab\0c", 4)), "ab"},
      {"failure", false, utf16(u"x"), std::nullopt},
      {"empty", true, utf16(std::u16string_view(u"\0", 1)), std::nullopt},
      {"undecodable", true, utf16(std::u16string_view(u"\xDC00", 1)), std::nullopt},
      {"response too large", true, std::vector<std::uint8_t>(kMaxResponse, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    backend.on_format_data_response(c.ok, c.data);
    auto got = drain(*link.events);
    if (c.forwarded) {
      EXPECT_EQ(got, std::vector<ClipEvent>{Text{*c.forwarded}}) << c.name;
    } else {
      EXPECT_TRUE(got.empty()) << c.name;
    }
  }
  // The limit counts UTF-8 bytes.
  std::vector<std::uint8_t> ascii;
  // Each 'z' takes two bytes in UTF-16 but one in UTF-8, so this data is twice kMaxText long and
  // still exactly at the limit.
  for (std::size_t i = 0; i < kMaxText; ++i) ascii.insert(ascii.end(), {'z', 0});
  backend.on_format_data_response(true, ascii);
  auto got = drain(*link.events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<Text>(got[0]).text.size(), kMaxText);
  // One character more and the text is dropped whole, not cut to fit.
  ascii.insert(ascii.end(), {'z', 0});
  backend.on_format_data_response(true, ascii);
  EXPECT_TRUE(drain(*link.events).empty());
}

TEST(RdpClipboard, ClosedQueueDropsEvents) {
  auto [backend, link] = new_backend();
  // With text set, both requests below would queue an event if the queue were still open.
  link.local->set("x");
  link.events->close();
  backend.on_request_format_list();
  backend.on_format_data_request(kUnicodeText);
  EXPECT_FALSE(link.events->try_pop());
}

}  // namespace
}  // namespace orv_rdp::clip
