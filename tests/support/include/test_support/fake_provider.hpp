// A fake language-model service: a real HTTP/1.1 loopback server (the
// scripted server) that records every request and answers in the wire
// dialect that the request's path names, or with whatever a test scripts:
// error statuses with Retry-After, redirects, and hostile streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support/http_server.hpp"

namespace test_support::fake {

// What a streamed answer says, written out in each dialect.
struct ToolUse {
  std::string id;
  std::string name;
  std::string args_json;  // a JSON object, sent in two pieces
};

struct Answer {
  std::vector<std::string> text;  // streamed pieces, in order
  std::string reasoning{};        // none when empty
  std::vector<ToolUse> tools{};
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
};

// The wire dialects: openai covers openai, azureOpenai and openaiCompatible.
enum class Dialect { Anthropic, OpenAi, Gemini, Bedrock };

// The body of a streamed answer: server-sent events, or event-stream frames
// for Bedrock.
std::string stream_body(Dialect dialect, const Answer& answer);
// A model-list body naming `models`.
std::string models_body(Dialect dialect, const std::vector<std::string>& models);

// "data: <text>\n\n" for each text.
std::string sse(const std::vector<std::string>& data);
// One event-stream message with string headers.
std::string event_frame(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view payload);
// A Bedrock event, or an exception message of that type.
std::string bedrock_event(std::string_view type, std::string_view payload);
std::string bedrock_exception(std::string_view type, std::string_view payload);

// 200 and a streamed body without a length, ended by the close.
HttpReply stream(std::string body, std::string content_type = "text/event-stream");
// An error status with a JSON body, and Retry-After when given.
HttpReply error(int status, std::string body, std::optional<std::string> retry_after = std::nullopt);
HttpReply redirect(int status, std::string location);

// The dialect of a request, from its path; none for a path no provider has.
std::optional<Dialect> dialect_of(std::string_view target);

// A service that answers every chat request with `answer` in the request's
// dialect and every model-list request with `models`.
class Provider {
 public:
  explicit Provider(Answer answer, std::vector<std::string> models = {});
  // Every request is answered by `script` instead.
  explicit Provider(HttpServer::Script script);

  std::uint16_t port() const { return server_.port(); }
  std::string url(std::string_view path = "") const { return server_.url(path); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  int connections() const { return server_.connections(); }

 private:
  HttpServer server_;
};

}  // namespace test_support::fake
