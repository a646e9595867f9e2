/*
 * Checks the way from raw bytes to a verdict on a message. The splitter cuts a stream into lines
 * under a size limit, the id scan finds a request id in text that may be cut off or malformed, and
 * the filter forwards, drops, answers or closes. The split helper feeds the splitter in chosen
 * chunk sizes, so that chunk borders fall in different places. The filter remembers ids in flight
 * and runs of bad lines, so the order of the steps in its tests matters.
 */
#include "orv_mcp/framing.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace orv_mcp::framing;
using orv_core::Json;

// Feeds `input` in chunks of `chunk` bytes and collects every line.
std::vector<Line> split(std::string_view input, std::size_t max, std::size_t chunk) {
  LineSplitter s(max);
  std::vector<Line> out;
  std::size_t at = 0;
  // One chunk can complete several lines, so the splitter is drained before more is fed. The check
  // for the end of the input comes after the draining, or the lines of the last chunk would be
  // lost.
  for (;;) {
    while (auto line = s.take()) out.push_back(std::move(*line));
    if (at >= input.size()) break;
    auto space = s.space();
    // Takes no more than the splitter offers, the chunk allows or the input still holds. The loop
    // moves on only if space() offers at least one byte.
    const std::size_t n = std::min({chunk, space.size(), input.size() - at});
    std::memcpy(space.data(), input.data() + at, n);
    s.filled(n);
    at += n;
  }
  // Text after the last newline comes out here. Eof marks that nothing was left, so it is not
  // collected as a line.
  Line last = s.finish();
  if (last.kind != Line::Kind::Eof) out.push_back(std::move(last));
  return out;
}

TEST(McpLineSplitter, LinesCarriageReturnsAndBlankLines) {
  // One byte at a time puts each carriage return and its newline in separate reads; the largest
  // chunk delivers the whole input at once. The lines must come out the same.
  for (std::size_t chunk : {1, 3, 65'536}) {
    // A run of carriage returns before the newline is stripped as a whole: "bc\r\r\n" gives "bc",
    // and "\r\r\n" is a blank line, which is skipped. The last line has no newline and still
    // counts.
    auto lines = split("a\r\n\r\r\n\nbc\r\r\nlast", 100, chunk);
    ASSERT_EQ(lines.size(), 3u) << chunk;
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[1].text, "bc");
    EXPECT_EQ(lines[2].text, "last");
    EXPECT_EQ(lines[2].kind, Line::Kind::Text);
  }
}

TEST(McpLineSplitter, ExactlyTheLimitPassesOneMoreIsTooLong) {
  const std::string exact(kSessionMax, 'x');
  // The newline is not part of the length, so kSessionMax bytes of text plus the newline still
  // pass.
  auto ok = split(exact + "\n", kSessionMax, 65'536);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].kind, Line::Kind::Text);
  EXPECT_EQ(ok[0].text.size(), kSessionMax);

  // The first line is more than twice the limit. It must still give its id, and the rest of it
  // must be skipped up to its newline so that the next line is read from its start.
  const std::string big = R"({"id":7,"x":")" + std::string(2 * kSessionMax, 'y') + "\"}\n{\"id\":8}\n";
  auto lines = split(big, kSessionMax, 65'536);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, Line::Kind::TooLong);
  EXPECT_EQ(lines[0].id, Json(7));
  EXPECT_EQ(lines[1].text, R"({"id":8})");

  auto unterminated = split(std::string(5000, 'z'), kHandshakeMax, 4096);
  ASSERT_EQ(unterminated.size(), 1u);
  EXPECT_EQ(unterminated[0].kind, Line::Kind::TooLong);
  EXPECT_FALSE(unterminated[0].id);
}

TEST(McpLineSplitter, AnIdBeyondTheFirst64KiBIsNotFound) {
  // Within the session limit the id was read before the line proved too
  // long; under it, the reads after the one that crossed it still count.
  for (std::size_t max : {std::size_t{1000}, kSessionMax}) {
    // The text around the padding adds 20 bytes, so the id ends at byte 65,020 or 70,020: one
    // within the first 65,536 bytes, the other past them.
    for (std::size_t pad : {std::size_t{65'000}, std::size_t{70'000}}) {
      for (std::size_t chunk : {std::size_t{65'536}, std::size_t{1'500}}) {
        // `head` runs past the comma after the id, so its length is the number of bytes that must
        // be kept for the id to be found.
        const std::string head = R"({"x":")" + std::string(pad, 'y') + R"(","id":9,"z":")";
        const std::string line = head + std::string(kSessionMax, 'z') + "\"}\n";
        auto lines = split(line, max, chunk);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].kind, Line::Kind::TooLong);
        // The answer depends on the position of the id alone, not on the limit or on how the bytes
        // were cut into reads.
        EXPECT_EQ(lines[0].id.has_value(), head.size() <= kTooLongKept) << max << " " << pad << " " << chunk;
      }
    }
  }
}

// The span borrows the characters, so the string must outlive it.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(McpFraming, TopLevelIdScan) {
  // The scan is looser than a parser. 12.5 gives 12, and {"id":-3,} gives -3 despite the stray
  // comma, but 1-2 is no number and twenty nines do not fit 64 bits. A number that runs to the end
  // of the text is refused, since 5 might be the start of 57. Only a key of the outermost object
  // counts: an "id" inside "params", in an array or as a value is passed over. A string may have
  // 256 characters, not 257.
  struct Case {
    std::string text;
    std::optional<Json> want;
  } cases[] = {
      {R"({"id":7,"method":"x"})", Json(7)},
      {R"(  {"method":"x", "id" : "abc"})", Json("abc")},
      {R"({"id":"a\"b"})", Json("a\"b")},
      {R"({"id":12.5})", Json(12)},
      {R"({"id":-3,})", Json(-3)},
      {R"({"id":1-2})", std::nullopt},
      {R"({"id":99999999999999999999})", std::nullopt},
      {R"({"id":5)", std::nullopt},  // the run reaches the end
      {R"({"params":{"id":5},"x":1})", std::nullopt},
      {R"({"a":["id",1],"id":4})", Json(4)},
      {R"({"a":"id","id":2})", Json(2)},
      {R"({"id":null})", std::nullopt},
      {R"({"id":true})", std::nullopt},
      {R"({"id":")" + std::string(257, 'q') + "\"}", std::nullopt},
      {R"({"id":")" + std::string(256, 'q') + "\"}", Json(std::string(256, 'q'))},
      {"{\"id\":\"\xff\"}", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"({"x":"unterminated)", std::nullopt},
      {R"({} {"id":1})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_top_level_id(bytes(c.text)), c.want) << c.text;
}

// Folds the possible outcomes into one string, so that a table can state what it expects: a reply
// as its JSON text, a close with its reason.
std::string verdict(Filter& f, std::string_view line) {
  auto a = f.inbound(line);
  if (std::holds_alternative<action::Forward>(a)) return "forward";
  if (std::holds_alternative<action::Drop>(a)) return "drop";
  if (auto* c = std::get_if<action::Close>(&a)) return "close " + c->reason;
  return orv_core::json::to_ordered(std::get<action::Reply>(a).value);
}

TEST(McpFilter, RequestTable) {
  Filter f;
  // The steps share one filter and build on each other. tools/list is refused until the initialize
  // exchange has passed. The ping with id 4 stays unanswered, so a second 4 is a duplicate while
  // the string "4" is another id. The cancel for request 5 frees that id, and the next tools/call
  // takes it again.
  struct Step {
    const char* line;
    const char* want;
  } steps[] = {
      {"{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"[1,2]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {"\"x\"", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", "drop"},
      {R"({"jsonrpc":"2.0"})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"id":null,"method":7})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"id":{"a":1},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"id":2,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"method":"notifications/whatever"})", "drop"},
      {R"({"id":1,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"Server not initialized"}})"},
      {R"({"id":"r","method":"resources/read"})",
       R"({"jsonrpc":"2.0","id":"r","error":{"code":-32002,"message":"Server not initialized"}})"},
      {R"({"id":3,"method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":3,"result":{"resourceTemplates":[]}})"},
      {R"({"method":"resources/templates/list"})", "forward"},
      {R"({"id":4,"method":"ping"})", "forward"},
      {R"({"id":4,"method":"ping"})", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Duplicate request id"}})"},
      {R"({"id":"4","method":"ping"})", "forward"},
      {R"({"id":0,"method":"initialize","params":{}})", "forward"},
      {R"({"method":"notifications/initialized"})", "forward"},
      {R"({"jsonrpc":"2.0","method":"notifications/varnhelm/oversize"})", "forward"},
      {R"({"id":5,"method":"tools/list"})", "forward"},
      {R"({"id":5,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Duplicate request id"}})"},
      {R"({"id":9,"method":"notifications/cancelled","params":{"requestId":5}})", "forward"},
      {R"({"id":5,"method":"tools/call"})", "forward"},
  };
  for (const auto& s : steps) EXPECT_EQ(verdict(f, s.line), s.want) << s.line;

  f.answered(id_key(Json(6)));  // another id frees nothing
  EXPECT_NE(verdict(f, R"({"id":5,"method":"ping"})").find("Duplicate"), std::string::npos);
  // Id 5 is held by the last tools/call of the table; its own answer frees it.
  f.answered(id_key(Json(5)));
  EXPECT_EQ(verdict(f, R"({"id":5,"method":"ping"})"), "forward");
}

TEST(McpFilter, TenBadLinesInARowClose) {
  Filter f;
  // Nine bad lines stay one short of the limit, and the good line between them starts the count
  // anew. The session therefore closes on the tenth bad line in a row, although nineteen have come
  // in by then.
  for (int i = 0; i < 9; ++i) EXPECT_NE(verdict(f, "nope"), "close badJson");
  EXPECT_EQ(verdict(f, R"({"id":1,"method":"ping"})"), "forward");
  for (int i = 0; i < 9; ++i) EXPECT_NE(verdict(f, "nope"), "close badJson");
  EXPECT_EQ(verdict(f, "nope"), "close badJson");
}

TEST(McpFilter, At256InFlightTheNextIsRefused) {
  Filter f;
  EXPECT_EQ(verdict(f, R"({"id":"i","method":"initialize"})"), "forward");
  // The initialize request takes a place too: with these 255 pings it makes 256.
  for (int i = 1; i < 256; ++i) {
    ASSERT_EQ(verdict(f, R"({"id":)" + std::to_string(i) + R"(,"method":"ping"})"), "forward") << i;
  }
  EXPECT_EQ(f.in_flight(), 256u);
  EXPECT_EQ(verdict(f, R"({"id":1000,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":1000,"error":{"code":-32600,"message":"Too many requests in flight"}})");
  // A notification has no id and waits for no answer, so it passes even when all the places are
  // taken.
  EXPECT_EQ(verdict(f, R"({"method":"notifications/initialized"})"), "forward");
}

TEST(McpFilter, OversizeVerdicts) {
  Filter f;
  // With an id the sender can be told which request failed. Without one no answer could be matched
  // to it, so the session is closed.
  auto with_id = f.oversize(Json(7));
  ASSERT_TRUE(std::holds_alternative<action::Reply>(with_id));
  EXPECT_EQ(to_line(std::get<action::Reply>(with_id).value),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Message exceeds the 1 MiB limit"}})"
            "\n");
  auto without = f.oversize(std::nullopt);
  ASSERT_TRUE(std::holds_alternative<action::Close>(without));
  EXPECT_EQ(std::get<action::Close>(without).reason, "oversize");
  // The prefix keeps the number 7 and the string "7" apart, which JSON-RPC treats as different
  // ids.
  EXPECT_EQ(id_key(Json(7)), "n:7");
  EXPECT_EQ(id_key(Json("7")), "s:7");
}

}  // namespace
