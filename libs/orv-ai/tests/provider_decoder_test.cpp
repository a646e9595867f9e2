#include <gtest/gtest.h>

#include <fmt/format.h>

#include "frames.hpp"
#include "orv_ai/provider.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ai::provider {
namespace {

// One line per event: "text:hi", "stop:end_turn", "usage:25/10",
// "call:id name {args}", "invalid:id name", "raw:[...]", "error:code message".
std::string describe(const StreamEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, event::Text>) return "text:" + v.text;
        if constexpr (std::is_same_v<T, event::Thinking>) return "thinking:" + v.text;
        if constexpr (std::is_same_v<T, event::Usage>) return fmt::format("usage:{}/{}", v.input_tokens, v.output_tokens);
        if constexpr (std::is_same_v<T, event::Stop>) return "stop:" + v.reason;
        if constexpr (std::is_same_v<T, ToolCall>) return "call:" + v.id + " " + v.name + " " + orv_core::json::to_ordered(v.args);
        if constexpr (std::is_same_v<T, ToolArgsInvalid>) return "invalid:" + v.id + " " + v.name;
        if constexpr (std::is_same_v<T, event::Raw>) return "raw:" + orv_core::json::to_ordered(v.value);
        if constexpr (std::is_same_v<T, AiError>) return fmt::format("error:{} {}", code_name(v.code), v.message);
      },
      e);
}

using Lines = std::vector<std::string>;

Lines lines(const std::vector<StreamEvent>& events) {
  Lines out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

// The events of every data text in order, then "finish" and the events of
// finish().
Lines run(ProviderKind kind, const std::vector<std::string>& data) {
  Decoder d(kind);
  Lines out;
  for (const auto& text : data) {
    for (auto& l : lines(d.event(text))) out.push_back(std::move(l));
  }
  out.emplace_back("finish");
  for (auto& l : lines(d.finish())) out.push_back(std::move(l));
  return out;
}

std::string en(std::string_view key) { return orv_i18n::Msg(key).render_in("en"); }

class ProviderDecoder : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(ProviderDecoder, AnthropicStream) {
  EXPECT_EQ(run(ProviderKind::Anthropic,
                {R"({"type":"message_start","message":{"usage":{"input_tokens":25}}})",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})",
                 R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"ls","input":{}}})",
                 R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{}"}})",
                 R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":10}})",
                 R"({"type":"message_delta"})", R"({"type":"message_stop"})", R"({"type":"ping"})", R"([1])",
                 R"({"type":7})"}),
            (Lines{"text:Hi", "text:", "thinking:hm", "usage:25/10", "call:t ls {}", "stop:tool_use", "usage:25/0",
                   "finish"}));
}

TEST_F(ProviderDecoder, OpenAiStream) {
  EXPECT_EQ(run(ProviderKind::OpenAi,
                {R"({"choices":[{"delta":{"reasoning_content":"r1","reasoning":"r2","content":"c"}}]})",
                 R"({"choices":[{"delta":{"content":""}}]})", R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
                 R"({"choices":[{"delta":{}}],"usage":null,"error":null})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"ls","arguments":"{}"}}]},"finish_reason":"tool_calls"},{"delta":{"content":"second choice"}}]})",
                 " [DONE]\n"}),
            (Lines{"thinking:r1", "thinking:r2", "text:c", "usage:3/4", "call:c1 ls {}", "stop:tool_calls", "finish"}));
  // "[DONE]" leaves the calls still open for finish, with no truncation.
  EXPECT_EQ(run(ProviderKind::OpenAiCompatible,
                {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"ls"}}]}}]})", "[DONE]"}),
            (Lines{"call:c1 ls {}", "finish"}));
  EXPECT_EQ(run(ProviderKind::AzureOpenAi, {R"({"choices":[{"finish_reason":""}]})"}), (Lines{"stop:", "finish"}));
  EXPECT_EQ(run(ProviderKind::OpenAi, {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"content_filter"}]})"}),
            (Lines{"text:x", "error:contentFiltered " + en("be.ai.provider.filtered"), "finish"}));
}

TEST_F(ProviderDecoder, ErrorReportsInsideTheStream) {
  const auto one = [](ProviderKind kind, std::string data) {
    Decoder d(kind);
    auto events = d.event(data);
    EXPECT_EQ(events.size(), 1u) << data;
    EXPECT_TRUE(d.finish().empty());  // an error makes the end add nothing
    return events.empty() ? AiError() : std::get<AiError>(events.front());
  };
  const auto text_error = one(ProviderKind::OpenAi, R"({"error":"quota gone"})");
  EXPECT_EQ(text_error.code, ErrorCode::Failed);
  EXPECT_EQ(text_error.message, en("be.ai.provider.errorReported") + " (error): quota gone");
  EXPECT_EQ(one(ProviderKind::OpenAi, R"({"error":{"code":"rate_limit_exceeded","message":"m"}})").code, ErrorCode::RateLimit);
  EXPECT_EQ(one(ProviderKind::Anthropic, R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})").message,
            en("be.ai.provider.busy") + " (overloaded_error): busy");
  EXPECT_EQ(one(ProviderKind::Gemini, R"({"error":{"status":"PERMISSION_DENIED","message":"key"}})").code, ErrorCode::Auth);
  EXPECT_EQ(one(ProviderKind::Bedrock, "throttlingException\n{\"message\":\"slow\"}").code, ErrorCode::RateLimit);
  EXPECT_EQ(one(ProviderKind::Bedrock, "Exception\n{}").code, ErrorCode::Failed);
  const auto bad = one(ProviderKind::Gemini, "{cut");
  EXPECT_EQ(bad, AiError(ErrorCode::Failed, en("be.ai.provider.badChunk")));

  // Short event types are never exceptions; decoding goes on after errors.
  EXPECT_EQ(run(ProviderKind::Bedrock, {"Excepti\n{}", "xException\n{\"message\":\"m\"}", "messageStop\n{}"}),
            (Lines{"error:failed " + en("be.ai.provider.errorReported") + " (xException): m", "stop:end_turn", "finish"}));
}

TEST_F(ProviderDecoder, GeminiStream) {
  EXPECT_EQ(run(ProviderKind::Gemini,
                {R"({"candidates":[{"content":{"parts":[{"text":"a","thought":true},{"text":"b","thought":"true"}]}}],"usageMetadata":{"promptTokenCount":9}})",
                 R"({"candidates":[{"content":{"parts":[{"text":"c"},{"functionCall":{"name":"f","args":{"x":1}}}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":2}})"}),
            (Lines{"thinking:a", "text:b", "text:c", "call:gemini_call_1 f {\"x\":1}",
                   R"(raw:[{"text":"a","thought":true},{"text":"b","thought":"true"},{"text":"c"},{"functionCall":{"name":"f","args":{"x":1}}}])",
                   "stop:STOP", "usage:1/2", "finish"}));
  EXPECT_EQ(run(ProviderKind::Gemini, {R"({"candidates":[{"finishReason":"SAFETY"}]})"}),
            (Lines{"error:contentFiltered " + orv_i18n::Msg("be.ai.provider.filteredWith").arg("reason", "SAFETY").render_in("en"),
                   "finish"}));
  EXPECT_EQ(run(ProviderKind::Gemini, {R"({"promptFeedback":{"blockReason":"OTHER"}})"}),
            (Lines{"error:contentFiltered " + orv_i18n::Msg("be.ai.provider.promptBlocked").arg("reason", "OTHER").render_in("en"),
                   "finish"}));
  // Without calls a stop brings no raw parts; a stop without calls ends cleanly.
  EXPECT_EQ(run(ProviderKind::Gemini, {R"({"candidates":[{"content":{"parts":[{"text":"t"}]},"finishReason":"MAX_TOKENS"}]})"}),
            (Lines{"text:t", "stop:MAX_TOKENS", "finish"}));
}

TEST_F(ProviderDecoder, TokenCountsAndBedrockPayloads) {
  EXPECT_EQ(run(ProviderKind::Bedrock,
                {"metadata\n{\"usage\":{\"inputTokens\":5000000000,\"outputTokens\":-1}}", "metadata\n{\"usage\":{\"inputTokens\":12.5,\"outputTokens\":\"12\"}}",
                 "metadata\nnot json", "contentBlockDelta\n{\"delta\":{\"text\":\"\"}}",
                 "contentBlockDelta\n{\"delta\":{\"reasoningContent\":{\"text\":\"r\"}}}", "contentBlockDelta\n{\"delta\":{}}",
                 "messageStop\n{\"stopReason\":\"max_tokens\"}", "messageStop"}),
            (Lines{"usage:4294967295/0", "usage:0/0", "usage:0/0", "text:", "thinking:r", "stop:max_tokens",
                   "stop:end_turn", "finish"}));
}

TEST_F(ProviderDecoder, AnAnswerWithoutItsEndIsTruncated) {
  const std::string truncated = "error:truncated " + en("be.ai.http.truncated");
  EXPECT_EQ(run(ProviderKind::OpenAi,
                {R"({"choices":[{"delta":{"content":"part"}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"ls"}}]}}]})"}),
            (Lines{"text:part", "finish", truncated}));
  EXPECT_EQ(run(ProviderKind::Anthropic, {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})"}),
            (Lines{"text:x", "finish", truncated}));
  EXPECT_EQ(run(ProviderKind::Anthropic, {R"({"type":"message_stop"})"}), (Lines{"finish"}));
}

std::vector<StreamEvent> push_all(RawDecoder& d, std::string_view bytes, std::size_t chunk) {
  std::vector<StreamEvent> out;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    for (auto& e : d.push(bytes.substr(at, chunk))) out.push_back(std::move(e));
  }
  return out;
}

TEST_F(ProviderDecoder, BedrockFramesAtEverySplit) {
  using testing::event_message;
  const std::string body =
      event_message("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hel"}})") +
      event_message("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"lo"}})") +
      event_message("contentBlockStart", R"({"contentBlockIndex":1,"start":{"toolUse":{"toolUseId":"t","name":"ls"}}})") +
      event_message("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"toolUse":{"input":"{}"}}})") +
      event_message("contentBlockStop", R"({"contentBlockIndex":1})") +
      event_message("messageStop", R"({"stopReason":"tool_use"})") +
      event_message("metadata", R"({"usage":{"inputTokens":3,"outputTokens":4}})");
  const Lines want = {"text:Hel", "text:lo", "call:t ls {}", "stop:tool_use", "usage:3/4"};
  for (std::size_t chunk = 1; chunk <= body.size(); chunk += chunk < 40 ? 1 : 97) {
    RawDecoder d(ProviderKind::Bedrock);
    EXPECT_EQ(lines(push_all(d, body, chunk)), want) << chunk;
    EXPECT_TRUE(d.finish().empty());
  }
  // Every split point of two pushes, the end marker cut off in the second.
  const std::size_t stop_end = body.size() - event_message("metadata", R"({"usage":{"inputTokens":3,"outputTokens":4}})").size();
  for (std::size_t cut = 0; cut < stop_end; ++cut) {
    RawDecoder d(ProviderKind::Bedrock);
    Lines got = lines(d.push(body.substr(0, cut)));
    for (auto& l : lines(d.push(body.substr(cut, stop_end - 1 - cut)))) got.push_back(l);
    for (auto& l : lines(d.finish())) got.push_back(l);
    EXPECT_EQ(got.back(), "error:truncated " + en("be.ai.http.truncated")) << cut;
  }
}

TEST_F(ProviderDecoder, ADamagedFrameBreaksTheStreamOnce) {
  using testing::event_message;
  std::string body = event_message("contentBlockDelta", R"({"delta":{"text":"ok"}})");
  std::string damaged = event_message("contentBlockDelta", R"({"delta":{"text":"bad"}})");
  damaged[damaged.size() - 6] ^= 1;
  RawDecoder d(ProviderKind::Bedrock);
  EXPECT_EQ(lines(d.push(body + damaged)), (Lines{"text:ok", "error:failed " + en("be.ai.provider.badChunk")}));
  EXPECT_TRUE(d.push(event_message("messageStop", "{}")).empty());
  EXPECT_TRUE(d.finish().empty());

  // A frame without an event text is skipped.
  RawDecoder quiet(ProviderKind::Bedrock);
  EXPECT_TRUE(quiet.push(testing::message("", "")).empty());
  EXPECT_EQ(lines(quiet.push(event_message("messageStop", "{}"))), (Lines{"stop:end_turn"}));
}

TEST_F(ProviderDecoder, HostileDataNeverThrows) {
  const std::string cases[] = {"", "\xFF\xFE", std::string(1 << 16, '{'), "{\"choices\":[{\"delta\":{\"content\":\"\xC3\"}}]}",
                               "[DONE", "null", "\"text\"", "{\"type\":null}", std::string("\0\0", 2)};
  for (const auto kind : {ProviderKind::Anthropic, ProviderKind::OpenAi, ProviderKind::Gemini, ProviderKind::Bedrock}) {
    Decoder d(kind);
    for (const auto& c : cases) EXPECT_NO_THROW(d.event(c));
    EXPECT_NO_THROW(d.finish());
  }
}

}  // namespace
}  // namespace orv_ai::provider
