/*
 * Builds the streaming replies of four chat APIs from one Answer and serves them over HTTP. The
 * request's path picks the dialect through dialect_of(), stream_body() hands the answer to that
 * dialect's writer, and stream() wraps the resulting bytes in a reply. Three dialects are written
 * as server-sent events, the Bedrock one as binary frames with checksums. The JSON is put together
 * as text, so free strings go through quote(), while a tool's args_json must already be JSON.
 * Provider can also run a test's own script in place of this routing.
 */
#include "test_support/fake_provider.hpp"

#include <array>

namespace test_support::fake {

namespace {

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would count as negative and be
        // escaped, which would break UTF-8 text. They pass through unchanged instead.
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[(c >> 4) & 0xf];
          out += hex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The common reflected CRC-32, worked out bit by bit without a table; event_frame() needs it for
// both of its checksums.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first: 118 is appended as 00 00 00 76 in hex.
void be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The arguments in two pieces, as services stream them.
std::pair<std::string, std::string> halves(const std::string& json) {
  // The halves are seldom JSON by themselves: {"a":1} has 7 characters and splits into {"a and
  // ":1}. The client has to join them before parsing. Empty arguments give two empty pieces.
  const auto mid = json.size() / 2;
  return {json.substr(0, mid), json.substr(mid)};
}

std::string anthropic(const Answer& a) {
  std::vector<std::pair<std::string, std::string>> events;
  const auto add = [&](const std::string& type, const std::string& json) { events.emplace_back(type, json); };
  // The output count here is only a start value; the answer's real count follows in message_delta.
  add("message_start", R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
                       R"("content":[],"usage":{"input_tokens":)" +
                           std::to_string(a.input_tokens) + R"(,"output_tokens":1}}})");
  int index = 0;
  // Writes one whole content block. The index is taken once, so start, deltas and stop agree on
  // it, and blocks are numbered in the order they are written: without reasoning the text is block
  // 0, with it block 1.
  const auto block = [&](const std::string& start, const std::vector<std::string>& deltas) {
    const auto i = std::to_string(index++);
    add("content_block_start", R"({"type":"content_block_start","index":)" + i + R"(,"content_block":)" + start + "}");
    for (const auto& d : deltas) add("content_block_delta", R"({"type":"content_block_delta","index":)" + i + R"(,"delta":)" + d + "}");
    add("content_block_stop", R"({"type":"content_block_stop","index":)" + i + "}");
  };
  if (!a.reasoning.empty()) {
    block(R"({"type":"thinking","thinking":""})", {R"({"type":"thinking_delta","thinking":)" + quote(a.reasoning) + "}"});
  }
  if (!a.text.empty()) {
    std::vector<std::string> deltas;
    for (const auto& t : a.text) deltas.push_back(R"({"type":"text_delta","text":)" + quote(t) + "}");
    block(R"({"type":"text","text":""})", deltas);
  }
  for (const auto& t : a.tools) {
    const auto [first, second] = halves(t.args_json);
    // The tool's input starts as an empty object; the arguments follow as two quoted string
    // fragments.
    block(R"({"type":"tool_use","id":)" + quote(t.id) + R"(,"name":)" + quote(t.name) + R"(,"input":{}})",
          {R"({"type":"input_json_delta","partial_json":)" + quote(first) + "}",
           R"({"type":"input_json_delta","partial_json":)" + quote(second) + "}"});
  }
  add("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" +
                           std::string(a.tools.empty() ? "end_turn" : "tool_use") +
                           R"(","stop_sequence":null},"usage":{"output_tokens":)" + std::to_string(a.output_tokens) +
                           "}}");
  add("message_stop", R"({"type":"message_stop"})");
  std::string out;
  // The type stands both in the event line and inside the JSON, so a client may go by either.
  for (const auto& [type, json] : events) out += "event: " + type + "\ndata: " + json + "\n\n";
  return out;
}

std::string openai(const Answer& a) {
  // `finish` is pasted in as raw JSON, so callers pass null bare but a reason with its own quotes.
  const auto chunk = [](const std::string& delta, const std::string& finish) {
    return R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" + delta +
           R"(,"finish_reason":)" + finish + "}]}";
  };
  std::vector<std::string> data;
  data.push_back(chunk(R"({"role":"assistant","content":""})", "null"));
  if (!a.reasoning.empty()) data.push_back(chunk(R"({"reasoning_content":)" + quote(a.reasoning) + "}", "null"));
  for (const auto& t : a.text) data.push_back(chunk(R"({"content":)" + quote(t) + "}", "null"));
  for (std::size_t i = 0; i < a.tools.size(); ++i) {
    const auto& t = a.tools[i];
    const auto [first, second] = halves(t.args_json);
    // Both chunks of a call carry the same index, which is how a client joins them; id and name
    // are sent only in the first.
    const auto at = R"({"tool_calls":[{"index":)" + std::to_string(i);
    data.push_back(chunk(at + R"(,"id":)" + quote(t.id) + R"(,"type":"function","function":{"name":)" + quote(t.name) +
                             R"(,"arguments":)" + quote(first) + "}}]}",
                         "null"));
    data.push_back(chunk(at + R"(,"function":{"arguments":)" + quote(second) + "}}]}", "null"));
  }
  data.push_back(chunk("{}", a.tools.empty() ? R"("stop")" : R"("tool_calls")"));
  // Usage comes in a chunk of its own with an empty choices list, so a client must not reach for
  // the first choice unchecked. The closing [DONE] is not JSON.
  data.push_back(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":)" +
                 std::to_string(a.input_tokens) + R"(,"completion_tokens":)" + std::to_string(a.output_tokens) + "}}");
  data.push_back("[DONE]");
  return sse(data);
}

std::string gemini(const Answer& a) {
  const auto chunk = [](const std::string& parts) {
    return R"({"candidates":[{"content":{"role":"model","parts":[)" + parts + "]}}]}";
  };
  std::vector<std::string> data;
  if (!a.reasoning.empty()) data.push_back(chunk(R"({"text":)" + quote(a.reasoning) + R"(,"thought":true})"));
  for (const auto& t : a.text) data.push_back(chunk(R"({"text":)" + quote(t) + "}"));
  for (const auto& t : a.tools) {
    // Arguments go out whole and as a JSON object rather than a quoted string, so args_json must
    // be valid here or the entire chunk becomes unreadable.
    data.push_back(chunk(R"({"functionCall":{"name":)" + quote(t.name) + R"(,"args":)" + t.args_json + "}}"));
  }
  // The finish reason is STOP even when tools are called; the functionCall parts alone show the
  // calls.
  data.push_back(R"({"candidates":[{"content":{"role":"model","parts":[{"text":""}]},"finishReason":"STOP"}],)"
                 R"("usageMetadata":{"promptTokenCount":)" +
                 std::to_string(a.input_tokens) + R"(,"candidatesTokenCount":)" + std::to_string(a.output_tokens) +
                 "}}");
  return sse(data);
}

// Each event becomes a binary frame. Reasoning and text blocks begin directly with a delta; only
// tool blocks get a start event, as it carries the id and name.
std::string bedrock(const Answer& a) {
  std::string out = bedrock_event("messageStart", R"({"role":"assistant"})");
  int index = 0;
  const auto delta = [&](int i, const std::string& d) {
    out += bedrock_event("contentBlockDelta", R"({"contentBlockIndex":)" + std::to_string(i) + R"(,"delta":)" + d + "}");
  };
  const auto stop = [&](int i) {
    out += bedrock_event("contentBlockStop", R"({"contentBlockIndex":)" + std::to_string(i) + "}");
  };
  if (!a.reasoning.empty()) {
    delta(index, R"({"reasoningContent":{"text":)" + quote(a.reasoning) + "}}");
    // The old index is passed to stop() and then advanced, so the next block begins with a fresh
    // number.
    stop(index++);
  }
  if (!a.text.empty()) {
    for (const auto& t : a.text) delta(index, R"({"text":)" + quote(t) + "}");
    stop(index++);
  }
  for (const auto& t : a.tools) {
    out += bedrock_event("contentBlockStart", R"({"contentBlockIndex":)" + std::to_string(index) +
                                                  R"(,"start":{"toolUse":{"toolUseId":)" + quote(t.id) +
                                                  R"(,"name":)" + quote(t.name) + "}}}");
    const auto [first, second] = halves(t.args_json);
    delta(index, R"({"toolUse":{"input":)" + quote(first) + "}}");
    delta(index, R"({"toolUse":{"input":)" + quote(second) + "}}");
    stop(index++);
  }
  out += bedrock_event("messageStop", std::string(R"({"stopReason":")") + (a.tools.empty() ? "end_turn" : "tool_use") + "\"}");
  // Token counts follow after messageStop, so a client that stops reading there misses them.
  out += bedrock_event("metadata", R"({"usage":{"inputTokens":)" + std::to_string(a.input_tokens) +
                                       R"(,"outputTokens":)" + std::to_string(a.output_tokens) +
                                       R"(},"metrics":{"latencyMs":1}})");
  return out;
}

// The view points into `target` and must not outlive it. Without a question mark the whole target
// is returned.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

std::string sse(const std::vector<std::string>& data) {
  std::string out;
  // The blank line ends an event. An entry must not contain a line break, which would cut its data
  // field short.
  for (const auto& d : data) out += "data: " + d + "\n\n";
  return out;
}

// Frame layout: total length, header length, checksum of those 8 bytes, headers, payload, checksum
// of all before it. The four numbers make up the 16 bytes added to the total. For the messageStart
// event the headers take 27 + 33 + 22 = 82 bytes and the payload 20, so the total is 118.
std::string event_frame(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view payload) {
  std::string block;
  for (const auto& [name, value] : headers) {
    // The name's length has a single byte, so names must stay below 256 characters; the value's
    // length has two, high byte first.
    block.push_back(static_cast<char>(name.size()));
    block += name;
    block.push_back(7);
    block.push_back(static_cast<char>((value.size() >> 8) & 0xff));
    block.push_back(static_cast<char>(value.size() & 0xff));
    block += value;
  }
  std::string out;
  be32(out, static_cast<std::uint32_t>(16 + block.size() + payload.size()));
  be32(out, static_cast<std::uint32_t>(block.size()));
  // The checksum is computed before be32() appends it, so it covers just the two lengths.
  be32(out, crc32(out));
  out += block;
  out += payload;
  be32(out, crc32(out));
  return out;
}

std::string bedrock_event(std::string_view type, std::string_view payload) {
  return event_frame({{":event-type", std::string(type)},
                      {":content-type", "application/json"},
                      {":message-type", "event"}},
                     payload);
}

// Differs from an event in the message type and in naming the exception, so that a test can let a
// stream fail after it began.
std::string bedrock_exception(std::string_view type, std::string_view payload) {
  return event_frame({{":exception-type", std::string(type)},
                      {":content-type", "application/json"},
                      {":message-type", "exception"}},
                     payload);
}

std::string stream_body(Dialect dialect, const Answer& answer) {
  switch (dialect) {
    case Dialect::Anthropic: return anthropic(answer);
    case Dialect::OpenAi: return openai(answer);
    case Dialect::Gemini: return gemini(answer);
    case Dialect::Bedrock: return bedrock(answer);
  }
  return {};
}

// Gemini names carry a "models/" prefix and the supported method; the other dialects share the
// plain id list. No models give an empty array.
std::string models_body(Dialect dialect, const std::vector<std::string>& models) {
  std::string list;
  for (const auto& m : models) {
    if (!list.empty()) list += ",";
    list += dialect == Dialect::Gemini
                ? R"({"name":)" + quote("models/" + m) + R"(,"supportedGenerationMethods":["generateContent"]})"
                : R"({"id":)" + quote(m) + R"(,"object":"model"})";
  }
  return std::string(dialect == Dialect::Gemini ? R"({"models":[)" : R"({"object":"list","data":[)") + list + "]}";
}

HttpReply stream(std::string body, std::string content_type) {
  return HttpReply::head(200, {{"Content-Type", std::move(content_type)}, {"Connection", "close"}}).send(std::move(body));
}

HttpReply error(int status, std::string body, std::optional<std::string> retry_after) {
  HttpHeaders headers{{"Content-Type", "application/json"}};
  // The text is passed on as given, so a test can send seconds, a date or nonsense.
  if (retry_after) headers.emplace_back("Retry-After", *retry_after);
  return HttpReply::full(status, body, std::move(headers));
}

HttpReply redirect(int status, std::string location) {
  return HttpReply::full(status, "", {{"Location", std::move(location)}});
}

// Only the path's end counts, so base paths and model names before it do not matter, and a query
// such as ?alt=sse is ignored.
std::optional<Dialect> dialect_of(std::string_view target) {
  const auto path = path_of(target);
  if (path.ends_with("/messages")) return Dialect::Anthropic;
  if (path.ends_with("/chat/completions")) return Dialect::OpenAi;
  if (path.ends_with(":streamGenerateContent")) return Dialect::Gemini;
  if (path.ends_with("/converse-stream")) return Dialect::Bedrock;
  return std::nullopt;
}

// The handler keeps its own answer and models, so each chat request gets the same reply, whatever
// its body says.
Provider::Provider(Answer answer, std::vector<std::string> models)
    : server_([answer = std::move(answer), models = std::move(models)](const HttpRequest& r) {
        const auto path = path_of(r.target);
        if (r.method == "GET" && path.ends_with("/models")) {
          // Gemini's key header tells its list apart from the others'.
          const auto d = r.header("x-goog-api-key") ? Dialect::Gemini : Dialect::OpenAi;
          return HttpReply::full(200, models_body(d, models), {{"Content-Type", "application/json"}});
        }
        const auto d = dialect_of(r.target);
        if (!d) return HttpReply::full(404, R"({"error":{"message":"no such path"}})");
        // Bedrock frames are binary and need their own content type; the other dialects use the
        // default of stream().
        if (*d == Dialect::Bedrock) return stream(stream_body(*d, answer), "application/vnd.amazon.eventstream");
        return stream(stream_body(*d, answer));
      }) {}

Provider::Provider(HttpServer::Script script) : server_(std::move(script)) {}

}  // namespace test_support::fake
