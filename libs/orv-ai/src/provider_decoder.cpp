/*
 * Turns the events of a provider's reply stream into StreamEvents such as text, thinking, usage,
 * stops and errors. Decoder::event parses each event once, hands it to the dialect's method and
 * then to tools_, and merges both results. RawDecoder stands in front of a Decoder for byte
 * streams that must first be cut into frames. After the last event finish must be called: done_
 * and failed_ tell it whether to release remaining tool output, stay silent or report a truncated
 * stream.
 */
#include <algorithm>
#include <array>
#include <limits>

#include "jsonpath.hpp"
#include "orv_ai/provider.hpp"
#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ai::provider {
namespace {

using namespace jsonpath;

// Every streamed event is parsed here, so it takes the reader that fills the
// tree directly: about half the time of the general one; its wiping costs
// little on event-sized texts.
std::optional<Json> parse_json(std::string_view text) {
  auto v = orv_core::json::parse_wiping(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

AiError error_of(ErrorCode code, std::string_view key) { return AiError::of(code, key); }

AiError error_with_reason(ErrorCode code, std::string_view key, std::string_view reason) {
  return AiError::of(code, orv_i18n::Msg(key).arg("reason", reason));
}

AiError bad_chunk() { return error_of(ErrorCode::Failed, "be.ai.provider.badChunk"); }

// A non-negative integer capped at the 32-bit maximum; anything else is 0.
std::uint32_t tokens(const Json& v) {
  // 5000000000 becomes 4294967295; a negative number, a fraction or a missing count becomes 0.
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned()) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v.get_ref<const Json::number_unsigned_t&>(), kMax));
  }
  if (v.is_number_integer()) {
    const auto i = v.get_ref<const Json::number_integer_t&>();
    return i < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(i, kMax));
  }
  return 0;
}

std::string owned(std::optional<std::string_view> t) { return std::string(t.value_or("")); }

// Finish reasons that mean the answer was withheld; gemini() reports them as errors, and any other
// reason as a stop.
constexpr std::array<std::string_view, 6> kGeminiFilters = {"SAFETY",  "RECITATION",         "BLOCKLIST",
                                                            "PROHIBITED_CONTENT", "SPII", "IMAGE_SAFETY"};

}  // namespace

// The kind settles the dialect once. The switch has no default, so a new kind needs its own case
// here to choose its dialect.
Decoder::Decoder(ProviderKind kind) : tools_(kind), kind_(kind) {
  switch (kind) {
    case ProviderKind::Anthropic:
      dialect_ = Dialect::Anthropic;
      break;
    case ProviderKind::Gemini:
      dialect_ = Dialect::Gemini;
      break;
    case ProviderKind::Bedrock:
      dialect_ = Dialect::Bedrock;
      break;
    case ProviderKind::OpenAi:
    case ProviderKind::AzureOpenAi:
    case ProviderKind::OpenAiCompatible:
      dialect_ = Dialect::OpenAi;
      break;
  }
}

std::vector<StreamEvent> Decoder::tool_events(std::vector<toolwire::ToolOut> outs) {
  std::vector<StreamEvent> events;
  events.reserve(outs.size());
  for (auto& out : outs) {
    std::visit([&](auto&& value) { events.emplace_back(std::move(value)); }, std::move(out));
  }
  return events;
}

std::vector<StreamEvent> Decoder::event(std::string_view data) {
  // One parse serves the dialect and the tool calls.
  std::optional<Json> parsed;
  // This marker is not JSON, so it has to be caught before the parse or it would be reported as a
  // bad chunk.
  const bool end_marker = dialect_ == Dialect::OpenAi && orv_core::utf8::trim_white_space(data) == "[DONE]";
  if (dialect_ == Dialect::Bedrock) {
    parsed = parse_json(bedrock_payload(data));
  } else if (!end_marker) {
    parsed = parse_json(data);
  }
  const Json* value = parsed ? &*parsed : nullptr;

  std::vector<StreamEvent> list;
  if (end_marker) {
    done_ = true;
  } else if (!value && dialect_ != Dialect::Bedrock) {
    list.emplace_back(bad_chunk());
  } else {
    switch (dialect_) {
      case Dialect::Anthropic:
        list = anthropic(*value);
        break;
      case Dialect::OpenAi:
        list = openai(*value);
        break;
      case Dialect::Gemini:
        list = gemini(*value);
        break;
      case Dialect::Bedrock:
        // The first line is the event's type and counts even when the JSON after it does not
        // parse; the null value then reads as missing everywhere.
        list = bedrock(data.substr(0, data.find('\n')), value ? *value : null_value());
        break;
    }
  }

  // The tool calls this text completed go in front of the first stop.
  auto tool = tool_events(tools_.event(data, value));
  // With no stop in the list this is its end, so the tool events are appended.
  const auto stop = std::find_if(list.begin(), list.end(),
                                 [](const StreamEvent& e) { return std::holds_alternative<event::Stop>(e); });
  // For Gemini the stop of a turn with calls is also preceded by the collected parts, as one Raw
  // event after the tool events.
  if (stop != list.end() && kind_ == ProviderKind::Gemini && tools_.calls_emitted() && !tools_.gemini_parts().empty()) {
    Json parts = Json::array();
    for (const auto& part : tools_.gemini_parts()) parts.push_back(part);
    tool.emplace_back(event::Raw{std::move(parts)});
  }
  if (!tool.empty()) {
    list.insert(stop, std::make_move_iterator(tool.begin()), std::make_move_iterator(tool.end()));
  }
  // The merged list is scanned, so whatever tools_ added counts as well.
  for (const auto& e : list) {
    if (std::holds_alternative<event::Stop>(e)) done_ = true;
    if (std::holds_alternative<AiError>(e)) failed_ = true;
  }
  return list;
}

std::vector<StreamEvent> Decoder::finish() {
  // The error already went out; a Truncated error or more tool output would follow an answer that
  // has failed.
  if (failed_) return {};
  if (done_) return tool_events(tools_.finish());
  // Neither a stop nor an end marker came, so the stream closed in the middle of an answer.
  std::vector<StreamEvent> out;
  out.emplace_back(error_of(ErrorCode::Truncated, "be.ai.http.truncated"));
  return out;
}

std::vector<StreamEvent> Decoder::anthropic(const Json& v) {
  std::vector<StreamEvent> out;
  const auto type = text(get(v, "type"));
  if (!type) return out;
  if (*type == "error") {
    out.push_back(stream_error(text(get(v, "error", "type")).value_or("error"),
                               text(get(v, "error", "message")).value_or("")));
  } else if (*type == "message_start") {
    // The input count is kept until message_delta, which brings the output count: 25 now and 15
    // later give Usage{25, 15}.
    input_tokens_ = tokens(get(v, "message", "usage", "input_tokens"));
  } else if (*type == "message_delta") {
    out.emplace_back(event::Usage{input_tokens_, tokens(get(v, "usage", "output_tokens"))});
    if (const auto reason = text(get(v, "delta", "stop_reason"))) out.emplace_back(event::Stop{std::string(*reason)});
  } else if (*type == "message_stop") {
    // Ends the stream without an event, so that finish() does not call it truncated even when no
    // stop_reason came.
    done_ = true;
  } else if (*type == "content_block_delta") {
    const auto delta_type = text(get(v, "delta", "type"));
    if (delta_type == "text_delta") {
      out.emplace_back(event::Text{owned(text(get(v, "delta", "text")))});
    } else if (delta_type == "thinking_delta") {
      out.emplace_back(event::Thinking{owned(text(get(v, "delta", "thinking")))});
    }
  }
  return out;
}

std::vector<StreamEvent> Decoder::openai(const Json& v) {
  std::vector<StreamEvent> out;
  if (const Json& error = get(v, "error"); !error.is_null()) {
    // The error can be an object or a bare string. get() on a string gives null, so its kind falls
    // back to "error" and its text becomes the message.
    const std::string_view kind =
        text(get(error, "type")).or_else([&] { return text(get(error, "code")); }).value_or("error");
    const std::string_view message =
        text(get(error, "message")).or_else([&] { return text(error); }).value_or("");
    out.push_back(stream_error(kind, message));
    return out;
  }
  // An event with no choices, such as one that carries only usage, gives null here, and the reads
  // from choice then find nothing.
  const Json& choice = first(get(v, "choices"));
  if (const auto r = given(get(choice, "delta", "reasoning_content"))) out.emplace_back(event::Thinking{std::string(*r)});
  if (const auto r = given(get(choice, "delta", "reasoning"))) out.emplace_back(event::Thinking{std::string(*r)});
  if (const auto c = given(get(choice, "delta", "content"))) out.emplace_back(event::Text{std::string(*c)});
  if (const auto finish = text(get(choice, "finish_reason"))) {
    if (*finish == "content_filter") {
      out.emplace_back(error_of(ErrorCode::ContentFiltered, "be.ai.provider.filtered"));
    } else {
      out.emplace_back(event::Stop{std::string(*finish)});
    }
  }
  if (const Json& usage = get(v, "usage"); usage.is_object()) {
    out.emplace_back(event::Usage{tokens(get(usage, "prompt_tokens")), tokens(get(usage, "completion_tokens"))});
  }
  return out;
}

std::vector<StreamEvent> Decoder::gemini(const Json& v) {
  std::vector<StreamEvent> out;
  if (const Json& error = get(v, "error"); !error.is_null()) {
    out.push_back(stream_error(text(get(error, "status")).value_or("error"), text(get(error, "message")).value_or("")));
    return out;
  }
  if (const auto blocked = text(get(v, "promptFeedback", "blockReason"))) {
    out.emplace_back(error_with_reason(ErrorCode::ContentFiltered, "be.ai.provider.promptBlocked", *blocked));
  }
  const Json& candidate = first(get(v, "candidates"));
  if (const Json& parts = get(candidate, "content", "parts"); parts.is_array()) {
    for (const Json& part : parts) {
      const auto t = text(get(part, "text"));
      // Parts without text, such as function calls, are left to tools_, which gets the same parsed
      // event.
      if (!t) continue;
      if (get(part, "thought") == Json(true)) {
        out.emplace_back(event::Thinking{std::string(*t)});
      } else {
        out.emplace_back(event::Text{std::string(*t)});
      }
    }
  }
  const auto finish = text(get(candidate, "finishReason"));
  if (finish) {
    if (std::find(kGeminiFilters.begin(), kGeminiFilters.end(), *finish) != kGeminiFilters.end()) {
      out.emplace_back(error_with_reason(ErrorCode::ContentFiltered, "be.ai.provider.filteredWith", *finish));
    } else {
      out.emplace_back(event::Stop{std::string(*finish)});
    }
  }
  // Counts are taken only from the event with the finish reason, so running counts in earlier
  // events are passed over.
  if (const Json& usage = get(v, "usageMetadata"); usage.is_object() && finish) {
    out.emplace_back(event::Usage{tokens(get(usage, "promptTokenCount")), tokens(get(usage, "candidatesTokenCount"))});
  }
  return out;
}

std::vector<StreamEvent> Decoder::bedrock(std::string_view type, const Json& v) {
  std::vector<StreamEvent> out;
  if (type == "contentBlockDelta") {
    if (const auto t = text(get(v, "delta", "text"))) {
      out.emplace_back(event::Text{std::string(*t)});
    } else if (const auto r = text(get(v, "delta", "reasoningContent", "text"))) {
      out.emplace_back(event::Thinking{std::string(*r)});
    }
  } else if (type == "messageStop") {
    // A missing reason still gives a Stop, or finish() would report the stream as truncated.
    out.emplace_back(event::Stop{owned(text(get(v, "stopReason")).or_else([] {
      return std::optional<std::string_view>("end_turn");
    }))});
  } else if (type == "metadata") {
    // This may follow messageStop; event() keeps decoding after done_ is set, so the counts still
    // get through.
    out.emplace_back(event::Usage{tokens(get(v, "usage", "inputTokens")), tokens(get(v, "usage", "outputTokens"))});
  } else if (type.size() >= 9 && type.ends_with("Exception")) {
    out.push_back(stream_error(type, text(get(v, "message")).value_or("")));
  }
  return out;
}

// Bytes may be cut anywhere: one push can complete no frame or several, and frames_ holds the
// unfinished rest until the next push.
std::vector<StreamEvent> RawDecoder::push(std::string_view bytes) {
  std::vector<StreamEvent> out;
  if (broken_) return out;
  frames_.push(bytes);
  for (;;) {
    auto next = frames_.next_frame();
    if (std::holds_alternative<eventstream::NeedMore>(next)) return out;
    if (std::holds_alternative<eventstream::FrameError>(next)) {
      // Once the framing is lost the start of the next frame is unknown, so later bytes are
      // ignored. Events decoded before the bad frame are still returned.
      broken_ = true;
      out.emplace_back(bad_chunk());
      return out;
    }
    const auto text = std::get<eventstream::Frame>(next).as_event_text();
    if (!text) continue;
    for (auto& e : decoder_.event(*text)) out.push_back(std::move(e));
  }
}

std::vector<StreamEvent> RawDecoder::finish() {
  // The bad chunk was already reported, and the inner decoder, which never saw it, could add a
  // Truncated error.
  if (broken_) return {};
  return decoder_.finish();
}

}  // namespace orv_ai::provider
