#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sse.hpp"

namespace orv_ai::http::sse {
namespace {

// A stream with every line form the reader must tell apart, and the data
// texts it must give.
constexpr std::string_view kStream =
    "data: a\ndata: b\n\n"
    "data:x\n\n"
    "data:  x\n\n"
    "data: crlf\r\n\r\n"
    "event: e\nid: 1\n: comment\nretry: 5\nDATA: no\ndata: y\n\n"
    "data:\n\n"
    "data: p\ndata:\n\n"
    "data: cr\ralone\n\n"
    "data: [DONE]\n\n"
    "data: 한글\n\n"
    "data: tail";
const std::vector<std::string> kData = {"a\nb", "x", " x", "crlf", "y", "p\n", "cr\ralone", "[DONE]", "한글", "tail"};

std::vector<std::string> read_split(std::string_view stream, std::size_t at) {
  Reader r;
  std::vector<std::string> out;
  const auto keep = [&](std::string_view d) { out.emplace_back(d); };
  EXPECT_TRUE(r.feed(stream.substr(0, at), keep));
  EXPECT_TRUE(r.feed(stream.substr(at), keep));
  EXPECT_TRUE(r.finish(keep));
  return out;
}

TEST(SseReader, GivesTheDataTextOfEachEventWhereverTheBytesAreSplit) {
  for (std::size_t at = 0; at <= kStream.size(); ++at) {
    ASSERT_EQ(read_split(kStream, at), kData) << "split at " << at;
  }
  Reader r;
  std::vector<std::string> out;
  for (char c : kStream) ASSERT_TRUE(r.feed(std::string_view(&c, 1), [&](std::string_view d) { out.emplace_back(d); }));
  ASSERT_TRUE(r.finish([&](std::string_view d) { out.emplace_back(d); }));
  EXPECT_EQ(out, kData);
}

TEST(SseReader, InvalidUtf8EndsTheReadingEvenAcrossASplit) {
  const std::string bad = "data: ok\n\ndata: \xC3\n\ndata: never\n\n";
  for (std::size_t at = 0; at <= bad.size(); ++at) {
    Reader r;
    std::vector<std::string> out;
    const auto keep = [&](std::string_view d) { out.emplace_back(d); };
    const bool first = r.feed(std::string_view(bad).substr(0, at), keep);
    const bool second = first && r.feed(std::string_view(bad).substr(at), keep);
    EXPECT_FALSE(second && r.finish(keep)) << at;
    EXPECT_EQ(out, std::vector<std::string>{"ok"}) << at;
  }
  // A sequence cut by the end of the body is invalid too.
  Reader cut;
  EXPECT_TRUE(cut.feed("data: \xE2\x82", [](std::string_view) {}));
  EXPECT_FALSE(cut.finish([](std::string_view) {}));
}

}  // namespace
}  // namespace orv_ai::http::sse
