// The fake provider's answers as the session delivers them: every data text
// of the server-sent dialects is JSON, and Bedrock's frames come whole out
// of the frame reader however the bytes arrive.
#include <gtest/gtest.h>

#include "orv_ai/eventstream.hpp"
#include "orv_core/json.hpp"
#include "session_support.hpp"

namespace orv_ai::http::testing {
namespace {

namespace fake = test_support::fake;

const fake::Answer kAnswer{{"Hel", "lo \"there\"\n"}, "think", {{"call_1", "run", R"({"cmd":"ls -l"})"}}, 12, 34};

// The event texts of a Bedrock body, and whether bytes were left over.
std::pair<std::vector<std::string>, bool> frames(std::string_view body) {
  eventstream::Decoder d;
  d.push(body);
  std::vector<std::string> out;
  for (;;) {
    auto next = d.next_frame();
    if (auto* f = std::get_if<eventstream::Frame>(&next)) {
      out.push_back(f->as_event_text().value_or("(none)"));
    } else {
      return {out, !std::holds_alternative<eventstream::NeedMore>(next)};
    }
  }
}

TEST(FakeProvider, ServerSentDialectsSendJsonDataTexts) {
  fake::Provider provider(kAnswer);
  for (const auto* path : {"/v1/messages", "/v1/chat/completions", "/openai/deployments/d/chat/completions?api-version=1",
                           "/v1beta/models/g:streamGenerateContent?alt=sse"}) {
    SCOPED_TRACE(path);
    auto s = session();
    const auto r = run(s, post(provider.url(path)));
    ASSERT_EQ(said(r.end), "finished");
    ASSERT_GE(r.data.size(), 3u);
    for (const auto& d : r.data) {
      if (d == "[DONE]") continue;
      EXPECT_TRUE(orv_core::json::parse(d)) << d;
    }
  }
}

TEST(FakeProvider, BedrockFramesSurviveEverySplitOfTheBody) {
  fake::Provider provider(kAnswer);
  auto s = session();
  const auto r = run(s, post(provider.url("/model/m/converse-stream")), true);
  ASSERT_EQ(said(r.end), "finished");
  const auto [texts, broken] = frames(r.bytes);
  EXPECT_FALSE(broken);
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts.front(), "messageStart\n{\"role\":\"assistant\"}");
  EXPECT_TRUE(texts[texts.size() - 2].starts_with("messageStop\n"));
  EXPECT_TRUE(texts.back().starts_with("metadata\n"));

  // One byte at a time the reader gives the same frames; cut mid-frame it
  // waits for the rest.
  eventstream::Decoder d;
  std::vector<std::string> dripped;
  for (char c : r.bytes) {
    d.push(std::string_view(&c, 1));
    auto next = d.next_frame();
    if (auto* f = std::get_if<eventstream::Frame>(&next)) dripped.push_back(f->as_event_text().value_or(""));
  }
  EXPECT_EQ(dripped, texts);
  const auto [cut, cut_broken] = frames(std::string_view(r.bytes).substr(0, r.bytes.size() - 5));
  EXPECT_FALSE(cut_broken);
  EXPECT_EQ(cut.size(), texts.size() - 1);

  const auto exception = fake::bedrock_exception("throttlingException", R"({"message":"slow"})");
  EXPECT_EQ(frames(exception).first, std::vector<std::string>{"throttlingException\n{\"message\":\"slow\"}"});
}

TEST(FakeProvider, ListsModelsInEachForm) {
  fake::Provider provider(kAnswer, {"m-1", "m-2"});
  auto s = session();
  Request list;
  list.method = Method::Get;
  list.url = provider.url("/v1/models");
  const auto openai = run(s, list, true);
  EXPECT_EQ(said(openai.end), "finished");
  EXPECT_EQ(orv_core::json::parse(openai.bytes)->at("data").at(1).at("id"), "m-2");

  auto g = session();
  list.headers.push_back({"x-goog-api-key", orv_http::Secret("k")});
  const auto gemini = run(g, list, true);
  EXPECT_EQ(orv_core::json::parse(gemini.bytes)->at("models").at(0).at("name"), "models/m-1");
}

}  // namespace
}  // namespace orv_ai::http::testing
