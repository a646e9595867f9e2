// The provider-neutral vocabulary of the AI layer: conversation messages with
// tool calls and results, tools offered to a model, the chat request, the
// events of a decoded streamed answer, the error of every AI operation and
// the provider kinds. Plain values that own their texts and JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_i18n {
class Msg;
}

namespace orv_ai {

using Json = orv_core::Json;

enum class Role { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view role_name(Role role);

struct ToolCall {
  std::string id;
  std::string name;
  Json args;
  std::optional<std::string> signature;  // a thought signature that must travel with the call

  bool operator==(const ToolCall&) const = default;
};

struct ToolResult {
  std::string call_id;
  std::string name;  // of the tool that was called
  std::string content;
  bool is_error = false;

  bool operator==(const ToolResult&) const = default;
};

struct Message {
  Role role = Role::User;
  std::string text;
  std::vector<ToolCall> tool_calls;       // an assistant answer's calls, in order
  std::optional<ToolResult> tool_result;  // on the message answering one call
  std::optional<Json> provider_raw;       // sent back unchanged in later turns

  // A message with text only: a system prompt, a question, an answer.
  static Message plain(Role role, std::string text);
  // A tool-role message whose text is the result's content.
  static Message tool_result_of(std::string_view call_id, std::string_view name,
                                std::string_view content, bool is_error);
  static Message assistant_tool_calls(std::string text, std::vector<ToolCall> calls,
                                      std::optional<Json> provider_raw = std::nullopt);

  bool operator==(const Message&) const = default;
};

struct ToolSpec {
  std::string name;
  std::string description;
  Json parameters;  // JSON Schema; anything but an object stands for an empty one
};

struct ChatRequest {
  std::vector<Message> messages;  // the whole history, system messages included
  std::vector<ToolSpec> tools;
  bool send_parallel_off = false;

  explicit ChatRequest(std::vector<Message> history) : messages(std::move(history)) {}
  ChatRequest with_tools(std::vector<ToolSpec> offered) && {
    tools = std::move(offered);
    return std::move(*this);
  }
};

struct ToolArgsInvalid {
  std::string id;
  std::string name;   // may be empty
  std::string error;  // an English sentence for the model

  bool operator==(const ToolArgsInvalid&) const = default;
};

enum class ErrorCode {
  Disabled,
  Policy,
  ServerBlocked,
  InsecureHttp,
  NoProfile,
  NoKey,
  VaultLocked,
  MasterRequired,
  Invalid,
  PreviewExpired,
  PreviewMismatch,
  Busy,
  AttachTooLarge,
  AttachNotText,
  Connect,
  ConnectTimeout,
  Tls,
  TlsName,
  Proxy,
  ProxyUnsupported,
  Redirect,
  Protocol,
  Auth,
  RateLimit,
  ModelNotFound,
  BadRequest,
  ContentFiltered,
  Server,
  Timeout,
  Truncated,
  Cancelled,
  Failed,
};

// The lower camel case JSON name ("noKey", "rateLimit").
std::string_view code_name(ErrorCode code);

struct AiError {
  ErrorCode code = ErrorCode::Failed;
  std::string message;  // already rendered for the user
  std::optional<std::string> rule;
  std::optional<std::uint16_t> status;
  std::optional<std::string> phase;  // "firstByte", "idle" or "total"
  std::optional<bool> retryable;
  std::optional<std::uint32_t> retry_after_sec;
  std::optional<std::string> detail;

  AiError() = default;
  // An Auth error starts with the detail "key_mismatch".
  AiError(ErrorCode c, std::string text);

  // The message of `msg` rendered in the current interface language.
  static AiError of(ErrorCode c, const orv_i18n::Msg& msg);
  static AiError of(ErrorCode c, std::string_view key);

  AiError with_rule(std::string_view name) &&;

  // Keys in the order code, message, rule, status, phase, retryable,
  // retryAfterSec, detail; absent fields are left out.
  Json to_json() const;

  bool operator==(const AiError&) const = default;
};

enum class ProviderKind { Anthropic, OpenAi, Gemini, AzureOpenAi, Bedrock, OpenAiCompatible };

// "anthropic", "openai", "gemini", "azureOpenai", "bedrock", "openaiCompatible".
std::string_view kind_name(ProviderKind kind);
// The kind with exactly this name (case-sensitive, untrimmed).
std::optional<ProviderKind> parse_kind(std::string_view name);

namespace event {
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Thinking {
  std::string text;
  bool operator==(const Thinking&) const = default;
};
struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool operator==(const Usage&) const = default;
};
struct Stop {
  std::string reason;  // as the provider sent it
  bool operator==(const Stop&) const = default;
};
struct Raw {
  Json value;  // the provider's raw content, for Message::provider_raw
  bool operator==(const Raw&) const = default;
};
}  // namespace event

// One item of a decoded streamed answer.
using StreamEvent = std::variant<event::Text, event::Thinking, event::Usage, event::Stop, ToolCall,
                                 ToolArgsInvalid, event::Raw, AiError>;

// Compact JSON forms, keys in wire order.
Json to_json(Role role);
Json to_json(const ToolCall& call);
Json to_json(const ToolResult& result);
Json to_json(const Message& message);

}  // namespace orv_ai
