#include "orv_ai/types.hpp"

#include <array>
#include <utility>

#include "orv_i18n/message.hpp"

namespace orv_ai {
namespace {

constexpr std::array<std::string_view, 32> kCodeNames = {
    "disabled",        "policy",         "serverBlocked",  "insecureHttp",   "noProfile",
    "noKey",           "vaultLocked",    "masterRequired", "invalid",        "previewExpired",
    "previewMismatch", "busy",           "attachTooLarge", "attachNotText",  "connect",
    "connectTimeout",  "tls",            "tlsName",        "proxy",          "proxyUnsupported",
    "redirect",        "protocol",       "auth",           "rateLimit",      "modelNotFound",
    "badRequest",      "contentFiltered", "server",        "timeout",        "truncated",
    "cancelled",       "failed",
};
static_assert(static_cast<std::size_t>(ErrorCode::Failed) + 1 == kCodeNames.size());

constexpr std::array<std::string_view, 6> kKindNames = {
    "anthropic", "openai", "gemini", "azureOpenai", "bedrock", "openaiCompatible",
};

}  // namespace

std::string_view role_name(Role role) {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::Tool:
      return "tool";
  }
  return "user";
}

Message Message::plain(Role role, std::string text) {
  Message m;
  m.role = role;
  m.text = std::move(text);
  return m;
}

Message Message::tool_result_of(std::string_view call_id, std::string_view name,
                                std::string_view content, bool is_error) {
  Message m;
  m.role = Role::Tool;
  m.text = std::string(content);
  m.tool_result = ToolResult{std::string(call_id), std::string(name), std::string(content), is_error};
  return m;
}

Message Message::assistant_tool_calls(std::string text, std::vector<ToolCall> calls,
                                      std::optional<Json> provider_raw) {
  Message m;
  m.role = Role::Assistant;
  m.text = std::move(text);
  m.tool_calls = std::move(calls);
  m.provider_raw = std::move(provider_raw);
  return m;
}

std::string_view code_name(ErrorCode code) { return kCodeNames[static_cast<std::size_t>(code)]; }

AiError::AiError(ErrorCode c, std::string text) : code(c), message(std::move(text)) {
  if (c == ErrorCode::Auth) detail = "key_mismatch";
}

AiError AiError::of(ErrorCode c, const orv_i18n::Msg& msg) {
  return AiError(c, msg.render_in(orv_i18n::language()));
}

AiError AiError::of(ErrorCode c, std::string_view key) { return of(c, orv_i18n::Msg(key)); }

AiError AiError::with_rule(std::string_view name) && {
  rule = std::string(name);
  return std::move(*this);
}

Json AiError::to_json() const {
  Json out = Json::object();
  out["code"] = code_name(code);
  out["message"] = message;
  if (rule) out["rule"] = *rule;
  if (status) out["status"] = *status;
  if (phase) out["phase"] = *phase;
  if (retryable) out["retryable"] = *retryable;
  if (retry_after_sec) out["retryAfterSec"] = *retry_after_sec;
  if (detail) out["detail"] = *detail;
  return out;
}

std::string_view kind_name(ProviderKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ProviderKind> parse_kind(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<ProviderKind>(i);
  }
  return std::nullopt;
}

Json to_json(Role role) { return role_name(role); }

Json to_json(const ToolCall& call) {
  Json out = Json::object();
  out["id"] = call.id;
  out["name"] = call.name;
  out["args"] = call.args;
  if (call.signature) out["signature"] = *call.signature;
  return out;
}

Json to_json(const ToolResult& result) {
  Json out = Json::object();
  out["call_id"] = result.call_id;
  out["name"] = result.name;
  out["content"] = result.content;
  out["is_error"] = result.is_error;
  return out;
}

Json to_json(const Message& message) {
  Json out = Json::object();
  out["role"] = to_json(message.role);
  out["text"] = message.text;
  if (!message.tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& call : message.tool_calls) calls.push_back(to_json(call));
    out["tool_calls"] = std::move(calls);
  }
  if (message.tool_result) out["tool_result"] = to_json(*message.tool_result);
  if (message.provider_raw) out["provider_raw"] = *message.provider_raw;
  return out;
}

}  // namespace orv_ai
