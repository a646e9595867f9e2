// The six provider kinds on the wire: chat and model-list requests built
// from the provider-neutral model, streamed answers decoded into stream
// events, and provider failures mapped to AiError values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ai/eventstream.hpp"
#include "orv_ai/http_request.hpp"
#include "orv_ai/toolwire.hpp"
#include "orv_ai/types.hpp"
#include "orv_http/secret.hpp"

namespace orv_ai::provider {

// ---- Requests -----------------------------------------------------------------

struct AzureCfg {
  std::string resource;
  std::string deployment;
  std::string api_version;
  bool deployment_style = true;  // "deployment" URLs, else "v1"
};

struct BedrockCfg {
  std::string region = "us-east-1";
  bool api_key_auth = true;  // a bearer API key, else AWS access keys
};

struct ProviderCfg {
  std::string base_url;  // without trailing "/"
  std::string model;
  std::optional<AzureCfg> azure;
  std::optional<BedrockCfg> bedrock;
  std::uint32_t max_tokens = 4096;
  ProviderKind kind = ProviderKind::OpenAi;
};

// A credential counts only when present and not empty; used as stored.
struct Secrets {
  std::optional<orv_http::Secret> api_key;
  std::optional<orv_http::Secret> access_key;
  std::optional<orv_http::Secret> secret_key;
  std::optional<orv_http::Secret> session_token;
};

std::expected<http::Request, AiError> build_chat(const ProviderCfg& cfg, const std::vector<Message>& messages,
                                                 const Secrets& secrets);
std::expected<http::Request, AiError> build_chat_req(const ProviderCfg& cfg, const ChatRequest& request,
                                                     const Secrets& secrets);
// Nothing for the kinds that cannot list their models.
std::expected<std::optional<http::Request>, AiError> build_models(const ProviderCfg& cfg, const Secrets& secrets);
// Sorted, without duplicates; never fails.
std::vector<std::string> parse_models(ProviderKind kind, std::string_view answer);

std::expected<std::string_view, AiError> need_key(const Secrets& secrets);
std::optional<http::Header> bearer(const Secrets& secrets);
http::Header ct();
std::string bedrock_default_base(std::string_view region);
void add_openai_tools(Json& body, const ChatRequest& request, ProviderKind kind);

// ---- Failures -----------------------------------------------------------------

// An HTTP status of 300 or more with its body (at most 8192 bytes) and the
// Retry-After seconds.
AiError map_status(std::uint16_t status, std::string_view body, std::optional<std::uint32_t> retry_after);
// An error the provider reported inside a stream.
StreamEvent stream_error(std::string_view kind, std::string_view message);
// The provider's text masked, then cut to 200 characters without cutting a
// mark.
std::string safe_detail(std::string_view text);

// ---- Streamed answers ---------------------------------------------------------

// Reads the data text of each server-sent event of one answer.
class Decoder {
 public:
  explicit Decoder(ProviderKind kind);

  std::vector<StreamEvent> event(std::string_view data);
  // After a normal end of the transfer: the calls still open, or a
  // truncation error when the answer never reached its end.
  std::vector<StreamEvent> finish();
  static std::vector<StreamEvent> tool_events(std::vector<toolwire::ToolOut> outs);

 private:
  enum class Dialect { Anthropic, OpenAi, Gemini, Bedrock };

  std::vector<StreamEvent> anthropic(const Json& v);
  std::vector<StreamEvent> openai(const Json& v);
  std::vector<StreamEvent> gemini(const Json& v);
  // A payload that is not JSON reads as null.
  std::vector<StreamEvent> bedrock(std::string_view type, const Json& v);

  toolwire::ToolDecoder tools_;
  Dialect dialect_;
  ProviderKind kind_;
  std::uint32_t input_tokens_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// Reads the raw body bytes of a Bedrock answer: event-stream frames, each
// handed to a Decoder as its event text.
class RawDecoder {
 public:
  explicit RawDecoder(ProviderKind kind) : decoder_(kind) {}

  std::vector<StreamEvent> push(std::string_view bytes);
  std::vector<StreamEvent> finish();

 private:
  eventstream::Decoder frames_;
  Decoder decoder_;
  bool broken_ = false;
};

}  // namespace orv_ai::provider
