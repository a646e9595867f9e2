#include <gtest/gtest.h>

#include "frames.hpp"

using namespace std::string_literals;
#include "orv_ai/eventstream.hpp"

namespace orv_ai::eventstream {
namespace {

using testing::event_message;
using testing::message;
using testing::put_be;
using testing::string_header;

Frame take_frame(Decoder& d) {
  auto next = d.next_frame();
  EXPECT_TRUE(std::holds_alternative<Frame>(next));
  return std::holds_alternative<Frame>(next) ? std::get<Frame>(next) : Frame{};
}

TEST(EventStream, FramesAreReturnedOnceWholeWhateverTheSplit) {
  const std::string two = event_message("contentBlockDelta", R"({"delta":{"text":"hi"}})") +
                          event_message("messageStop", "{}");
  Decoder d;
  std::vector<std::string> texts;
  for (const char c : two) {
    d.push(std::string_view(&c, 1));
    for (;;) {
      auto next = d.next_frame();
      if (std::holds_alternative<NeedMore>(next)) break;
      ASSERT_TRUE(std::holds_alternative<Frame>(next));
      texts.push_back(std::get<Frame>(next).as_event_text().value_or("?"));
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"contentBlockDelta\n{\"delta\":{\"text\":\"hi\"}}",
                                             "messageStop\n{}"}));

  Decoder whole;
  whole.push(two);
  EXPECT_EQ(take_frame(whole).as_event_text(), texts[0]);
  EXPECT_EQ(take_frame(whole).as_event_text(), texts[1]);
  EXPECT_TRUE(std::holds_alternative<NeedMore>(whole.next_frame()));
}

TEST(EventStream, PreludeAndLengthChecks) {
  const std::string good = event_message("messageStop", "{}");
  Decoder eleven;
  eleven.push(good.substr(0, 11));
  EXPECT_TRUE(std::holds_alternative<NeedMore>(eleven.next_frame()));

  std::string bad_prelude = good.substr(0, 12);
  bad_prelude[9] ^= 1;
  Decoder d1;
  d1.push(bad_prelude);
  EXPECT_EQ(std::get<FrameError>(d1.next_frame()).kind, FrameError::Kind::PreludeChecksum);

  const auto prelude = [](std::uint64_t total, std::uint64_t headers) {
    std::string p;
    put_be(p, total, 4);
    put_be(p, headers, 4);
    put_be(p, testing::crc_of(p), 4);
    return p;
  };
  Decoder at_limit;  // allowed: it waits for the rest
  at_limit.push(prelude(16u * 1024 * 1024, 0));
  EXPECT_TRUE(std::holds_alternative<NeedMore>(at_limit.next_frame()));
  for (const auto& [total, headers] : {std::pair{16u * 1024 * 1024 + 1, 0u}, std::pair{15u, 0u},
                                       std::pair{40u, 30u}}) {
    Decoder d;
    d.push(prelude(total, headers));
    const auto next = d.next_frame();
    ASSERT_TRUE(std::holds_alternative<FrameError>(next)) << total;
    EXPECT_EQ(std::get<FrameError>(next), (FrameError{FrameError::Kind::BadLength, total}));
  }
}

TEST(EventStream, FlippedPayloadBitIsAChecksumErrorAndKeepsTheBytes) {
  std::string damaged = event_message("messageStop", R"({"stopReason":"end_turn"})");
  damaged[damaged.size() - 8] ^= 0x10;
  Decoder d;
  d.push(damaged);
  EXPECT_EQ(std::get<FrameError>(d.next_frame()).kind, FrameError::Kind::MessageChecksum);
  EXPECT_EQ(std::get<FrameError>(d.next_frame()).kind, FrameError::Kind::MessageChecksum);
}

TEST(EventStream, EmptyMessageIsAFrameWithoutText) {
  Decoder d;
  d.push(message("", ""));
  const Frame f = take_frame(d);
  EXPECT_TRUE(f.headers.empty());
  EXPECT_EQ(f.as_event_text(), std::nullopt);
}

TEST(EventStream, HeaderValuesOfEveryType) {
  const auto header = [](std::string_view name, char type, std::string_view value) {
    std::string h;
    h.push_back(static_cast<char>(name.size()));
    h += name;
    h.push_back(type);
    h += value;
    return h;
  };
  const std::string block = header("t", 0, "") + header("f", 1, "") + header("b", 2, "\xFF") +
                            header("s", 3, "\xFF\xFF") + header("i", 4, "\x80\x00\x00\x00"s) +
                            header("l", 5, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE") +
                            header("by", 6, "\x00\x02\xC3\x28"s) + header("ts", 8, "\x00\x00\x00\x00\x00\x00\x03\xE8"s) +
                            header("u", 9, std::string(10, 'x'));
  const auto parsed = parse_headers(block);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (Headers{{"t", "true"},
                              {"f", "false"},
                              {"b", "255"},
                              {"s", "-1"},
                              {"i", "-2147483648"},
                              {"l", "-2"},
                              {"by", "\xEF\xBF\xBD("},
                              {"ts", "1000"},
                              {"u", "uuid"}}));
  EXPECT_EQ(parse_headers(""), Headers{});

  for (const std::string& bad : {header("x", 10, ""), header("x", 3, "\x01"), header("x", 7, "\x00\x05" "ab"s),
                                 std::string("\x05" "ab", 3)}) {
    EXPECT_EQ(parse_headers(bad), std::nullopt);
    Decoder d;
    d.push(message(bad, "{}"));
    EXPECT_EQ(std::get<FrameError>(d.next_frame()).kind, FrameError::Kind::BadHeaders);
  }
}

TEST(EventStream, EventTextByMessageType) {
  struct Case {
    std::string headers;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {string_header(":message-type", "event") + string_header(":event-type", "messageStop"),
       "messageStop\n{\"p\":1}"},
      {string_header(":message-type", "exception") + string_header(":exception-type", "throttlingException"),
       "throttlingException\n{\"p\":1}"},
      {string_header(":message-type", "exception"), "Exception\n{\"p\":1}"},
      {string_header(":message-type", "error"), "ErrorException\n{\"message\":\"\"}"},
      {string_header(":message-type", "error") + string_header(":error-code", "ThrottlingError") +
           string_header(":error-message", "slow \"down\""),
       "ThrottlingErrorException\n{\"message\":\"slow \\\"down\\\"\"}"},
      {string_header(":message-type", "other") + string_header(":event-type", "metadata"), "metadata\n{\"p\":1}"},
      {string_header(":Event-Type", "messageStop"), std::nullopt},
      {string_header(":event-type", "first") + string_header(":event-type", "second"), "first\n{\"p\":1}"},
  };
  for (const auto& c : cases) {
    Decoder d;
    d.push(message(c.headers, "{\"p\":1}"));
    EXPECT_EQ(take_frame(d).as_event_text(), c.text);
  }
  Decoder lossy;
  lossy.push(message(string_header(":event-type", "x"), "a\xFF"));
  EXPECT_EQ(take_frame(lossy).as_event_text(), "x\na\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orv_ai::eventstream
