/*
 * Feeds raw provider stream events to ToolDecoder and checks which tool calls come out, in what
 * order and at what moment. The decoder holds unfinished calls between events, so a case is a
 * whole sequence, which run plays through one decoder and describe turns into short texts.
 * Argument parsing and the assembler that joins fragments by key are also tested directly.
 */
#include <gtest/gtest.h>

#include "orv_ai/toolwire.hpp"
#include "orv_core/json.hpp"

namespace orv_ai::toolwire {
namespace {

// "id name args" for a call, "!id name: error" for an invalid one.
std::string describe(const ToolOut& out) {
  if (const auto* c = std::get_if<ToolCall>(&out)) {
    // The signature is appended only when there is one, so an unexpected signature changes the
    // text and fails the comparison.
    return c->id + " " + c->name + " " + orv_core::json::to_ordered(c->args) + (c->signature ? " " + *c->signature : "");
  }
  // std::get throws when the output is neither of the two kinds, so a new alternative in ToolOut
  // needs its own branch here.
  const auto& bad = std::get<ToolArgsInvalid>(out);
  return "!" + bad.id + " " + bad.name + ": " + bad.error;
}

std::vector<std::string> describe(const std::vector<ToolOut>& outs) {
  std::vector<std::string> texts;
  for (const auto& o : outs) texts.push_back(describe(o));
  return texts;
}

using Texts = std::vector<std::string>;

// Feeds the events in order and collects what each one gave, then finish.
Texts run(ProviderKind kind, const std::vector<std::string>& events, bool finish = true) {
  // A fresh decoder for each run keeps open calls of one case out of the next.
  ToolDecoder d(kind);
  Texts all;
  for (const auto& e : events) {
    for (auto& t : describe(d.event(e))) all.push_back(t);
  }
  if (finish) {
    // The prefix separates calls that were still open at the end from those an event had already
    // completed. An expected text without it therefore also proves that the call came out during
    // the stream.
    for (auto& t : describe(d.finish())) all.push_back("finish: " + t);
  }
  return all;
}

TEST(ToolArgs, ParseArgsCases) {
  // Empty text, blanks and null stand for a call without arguments and give {}. An object that
  // arrives encoded as a JSON string is unwrapped, so "{\"a\":1}" in quotes gives {"a":1}. The b,
  // a case shows that key order is kept.
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"", "{}"}, {" \n ", "{}"}, {"null", "{}"}, {" null ", "{}"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"}, {R"("{\"a\":1}")", R"({"a":1})"},
  };
  for (const auto& [in, want] : ok) {
    const auto r = parse_args(in);
    // Stops here on an error, because the next line dereferences the result.
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(orv_core::json::to_ordered(*r), want) << in;
  }
  // Valid JSON of the wrong type has two messages, one for a bare value and one for a value inside
  // a string. Null is accepted bare but refused as the string "null".
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"[1]", "arguments is not a JSON object"},
      {"true", "arguments is not a JSON object"},
      {"3", "arguments is not a JSON object"},
      {R"("[1]")", "arguments is a string that is not a JSON object"},
      {R"("null")", "arguments is a string that is not a JSON object"},
      {R"("x")", "arguments is a string that is not a JSON object"},
  };
  for (const auto& [in, want] : bad) EXPECT_EQ(parse_args(in).error(), want) << in;
  // An object cut short, text after the object and a byte that is not valid UTF-8. Just the start
  // of the message is compared, which leaves the wording of the parser's detail free.
  for (const auto* cut : {R"({"a":)", R"({"a":1} x)", "{\"a\":\"\xFF\"}"}) {
    EXPECT_TRUE(parse_args(cut).error().starts_with("arguments are not valid JSON: ")) << cut;
  }
}

// The id and name come in the first event alone; later fragments find their call through index 0.
// The pieces "", {"p": and 1} join into {"p":1}. The finish_reason event emits the call, so
// nothing is left for finish.
TEST(ToolStream, OpenAiFragmentsJoinIntoOneCall) {
  EXPECT_EQ(run(ProviderKind::OpenAi,
                {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"ls","arguments":""}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"p\":"}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})",
                 R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"}),
            (Texts{R"(call_a ls {"p":1})"}));
}

// In the first run [DONE] flushes despite the blanks around it, and the second [DONE] has nothing
// left to give. In the second run key 0 joins {"a" and :1}, the repeated id "s" opens key 1, and
// the index 1.5 is treated as absent, so its {} goes to key 1. A null finish_reason does not
// flush, which is why both calls carry the finish prefix. The third run also shows arguments sent
// as an object instead of text.
TEST(ToolStream, OpenAiKeysSlotsAndEnds) {
  // Index 1 first comes out first: flushes follow slot creation.
  EXPECT_EQ(run(ProviderKind::OpenAi,
                {R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"y"}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"x"}}]}}]})",
                 "  [DONE]\n", "[DONE]"}),
            (Texts{"b y {}", "a x {}"}));
  // Without an index: key 0, then a new id opens key 1 even when equal, no id continues.
  EXPECT_EQ(run(ProviderKind::AzureOpenAi,
                {R"({"choices":[{"delta":{"tool_calls":[{"id":"s","function":{"name":"x","arguments":"{\"a\""}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":":1}"}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"id":"s","function":{"name":"y"}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":1.5,"function":{"arguments":"{}"}}]}}]})",
                 R"({"choices":[{"delta":{},"finish_reason":null}]})"}),
            (Texts{R"(finish: s x {"a":1})", "finish: s y {}"}));
  // A string index counts as absent; finish_reason stop flushes as tool_calls does.
  EXPECT_EQ(run(ProviderKind::OpenAiCompatible,
                {R"({"choices":[{"delta":{"tool_calls":[{"index":"3","id":"q","function":{"name":"z","arguments":{"k":true}}}]}}]})",
                 R"({"choices":[{"finish_reason":"stop"}]})"}),
            (Texts{R"(q z {"k":true})"}));
  // The legacy function_call form, without an id.
  EXPECT_EQ(run(ProviderKind::OpenAi,
                {R"({"choices":[{"delta":{"function_call":{"name":"old","arguments":"{}"}}}]})",
                 R"({"choices":[{"finish_reason":"function_call"}]})"}),
            (Texts{"call_synth_1 old {}"}));
  // A second begin with another id at the same key starts a new call; the
  // first stays open for the flush.
  EXPECT_EQ(run(ProviderKind::OpenAi,
                {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"one","function":{"name":"a"}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"two","function":{"name":"b"}}]}}]})",
                 "[DONE]"}),
            (Texts{"one a {}", "two b {}"}));
}

// A call that cannot be used is reported in its place in the order and does not hold back the
// calls after it.
TEST(ToolStream, BrokenCallsBecomeInvalidOutputs) {
  // The missing name is reported rather than the broken text {oops, so the name is checked ahead
  // of the arguments. The call also had no id, hence the made-up one.
  EXPECT_EQ(run(ProviderKind::OpenAi,
                {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{oops"}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"k","function":{"name":"n","arguments":"[1]"}}]}}]})",
                 R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"j","function":{"name":"m","arguments":"{\"a\":"}}]}}]})",
                 "[DONE]"})[0],
            "!call_synth_1 : tool call without a name");
  // The same events without the nameless call, to look at the two argument errors: a value of the
  // wrong type and an object cut short.
  const auto outs = run(ProviderKind::OpenAi,
                        {R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"k","function":{"name":"n","arguments":"[1]"}}]}}]})",
                         R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"j","function":{"name":"m","arguments":"{\"a\":"}}]}}]})",
                         "[DONE]"});
  // Must hold before the outputs are indexed below.
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], "!k n: arguments is not a JSON object");
  EXPECT_TRUE(outs[1].starts_with("!j m: arguments are not valid JSON: ")) << outs[1];
}

// The start event opens the call, the fragments {"p" and :2} join into {"p":2}, and the stop with
// the same index emits it. The message_delta that follows must not emit it again. In the last run
// the result is {} and not {"q":1}, so fragments replace the start input instead of being merged
// into it.
TEST(ToolStream, AnthropicBlocks) {
  const std::string start =
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu","name":"ls","input":{}}})";
  EXPECT_EQ(run(ProviderKind::Anthropic,
                {start,
                 R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"p\""}})",
                 R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":":2}"}})",
                 R"({"type":"content_block_stop","index":1})", R"({"type":"message_delta"})"}),
            (Texts{R"(tu ls {"p":2})"}));
  // Without a stop the message delta emits it; a start input is used without fragments.
  EXPECT_EQ(run(ProviderKind::Anthropic,
                {R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"x","name":"n","input":{"q":1}}})",
                 R"({"type":"message_delta"})"}),
            (Texts{R"(x n {"q":1})"}));
  // Fragments win over the start input; the stop of a text block closes nothing.
  EXPECT_EQ(run(ProviderKind::Anthropic,
                {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                 R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"x","name":"n","input":{"q":1}}})",
                 R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{}"}})",
                 R"({"type":"content_block_stop","index":0})", R"({"type":"content_block_stop","index":1})"}),
            (Texts{"x n {}"}));
}

// Gemini sends a call whole in one part, so it is emitted by the event that carries it and finish
// has nothing to add.
TEST(ToolStream, GeminiPartsAreCompleteInThemselves) {
  // Used directly instead of through run, because the decoder's own state is inspected between
  // events.
  ToolDecoder d(ProviderKind::Gemini);
  EXPECT_EQ(describe(d.event(
                R"({"candidates":[{"content":{"parts":[{"text":"hi"},{"functionCall":{"id":"own","name":"a","args":{"x":1}},"thoughtSignature":"S"}]}}]})")),
            (Texts{R"(own a {"x":1} S)"}));
  EXPECT_TRUE(d.calls_emitted());
  // These arguments are an object encoded as a string and are unwrapped as in parse_args. The
  // made-up id ends in 2 although this is the first call that needs one, so the number is not a
  // count of made-up ids.
  EXPECT_EQ(describe(d.event(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"b","args":"{\"y\":2}"}}]}}]})")),
            (Texts{R"(gemini_call_2 b {"y":2})"}));
  // The parts gather over both events, two from the first and one from the second, and include the
  // plain text part.
  ASSERT_EQ(d.gemini_parts().size(), 3u);
  EXPECT_EQ(d.gemini_parts()[0], Json({{"text", "hi"}}));
  EXPECT_TRUE(d.finish().empty());
}

// An event is its type, a line feed and a JSON payload. The input fragments {"a": and 3} join into
// {"a":3}; the one between them is an object, not text, and is skipped. In the second run the
// start has no index either, so it shares key 0 with the stop and the two match.
TEST(ToolStream, BedrockBlocks) {
  EXPECT_EQ(run(ProviderKind::Bedrock,
                {"contentBlockStart\n{\"contentBlockIndex\":2,\"start\":{\"toolUse\":{\"toolUseId\":\"t1\",\"name\":\"ls\"}}}",
                 "contentBlockDelta\n{\"contentBlockIndex\":2,\"delta\":{\"toolUse\":{\"input\":\"{\\\"a\\\":\"}}}",
                 "contentBlockDelta\n{\"contentBlockIndex\":2,\"delta\":{\"toolUse\":{\"input\":{\"no\":1}}}}",
                 "contentBlockDelta\n{\"contentBlockIndex\":2,\"delta\":{\"toolUse\":{\"input\":\"3}\"}}}",
                 "contentBlockStop\n{\"contentBlockIndex\":2}", "messageStop\n{}"}),
            (Texts{R"(t1 ls {"a":3})"}));
  // Without a line feed the payload is {}: key 0.
  EXPECT_EQ(run(ProviderKind::Bedrock,
                {"contentBlockStart\n{\"start\":{\"toolUse\":{\"toolUseId\":\"z\",\"name\":\"n\"}}}", "contentBlockStop"}),
            (Texts{"z n {}"}));
}

TEST(ToolStream, TextThatIsNotJsonChangesNothing) {
  for (const auto kind : {ProviderKind::OpenAi, ProviderKind::Anthropic, ProviderKind::Gemini, ProviderKind::Bedrock}) {
    ToolDecoder d(kind);
    // One decoder takes the whole list, so anything a bad event left behind would show in finish.
    // The entry "contentBlockStart\n{" has a real event type but a broken payload, and must not
    // open a call.
    for (const auto* junk : {"", "{", "not json", "\xFF", "contentBlockStart\n{", "[1,2"}) {
      EXPECT_TRUE(d.event(junk).empty());
    }
    EXPECT_TRUE(d.finish().empty());
    EXPECT_FALSE(d.calls_emitted());
  }
}

// A signature for an unknown key does not create a call, while a fragment does, even an empty one.
// Closing key 7 gives one output and forgets the key, so a second close and the flush find
// nothing.
TEST(ToolAssembler, CloseOfAnUnknownKeyAndSignatureOfNone) {
  ToolCallAssembler a;
  EXPECT_TRUE(a.close(5).empty());
  a.set_sig(5, "s");
  EXPECT_FALSE(a.mapped(5));
  a.frag(7, "");
  EXPECT_TRUE(a.mapped(7));
  ASSERT_EQ(a.close(7).size(), 1u);
  EXPECT_TRUE(a.close(7).empty());
  EXPECT_TRUE(a.flush().empty());
}

}  // namespace
}  // namespace orv_ai::toolwire
