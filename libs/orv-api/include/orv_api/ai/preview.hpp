// What one question would send: the stored preview the window was shown,
// the files attached to a conversation, and the small readers they use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_ai/context.hpp"
#include "orv_ai/prompt.hpp"
#include "orv_ai/types.hpp"
#include "orv_api/ai/profiles.hpp"

namespace orv_api::ai::preview {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kLifetime{300};

// One built preview waiting to be sent.
struct Stored {
  std::string id;  // "pv_" and 32 hex digits
  std::string conversation_id;
  profiles::ProfileData profile;
  std::vector<orv_ai::Message> messages;
  std::vector<orv_ai::context::SpanOut> spans;
  std::string body_hash;
  std::vector<orv_ai::context::PartInfo> parts;
  std::vector<std::string> notices;
  std::vector<std::string> server_ids;  // distinct, in order of first appearance
  std::optional<orv_core::Json> server_ref;
  Clock::time_point expires;
  std::int64_t expires_at = 0;  // wall clock, ms since 1970
  std::size_t history_turns = 0;
  std::size_t history_dropped = 0;
  std::size_t chars = 0;
  std::size_t unhidden = 0;
  bool vault_checked = true;
  bool confirm_required = false;
  bool reveal_allowed = true;
  orv_ai::prompt::Purpose purpose = orv_ai::prompt::Purpose::Chat;
};

// One attached local text file, kept in memory only.
struct Attach {
  std::string conversation_id;
  std::string name;
  std::string text;
};

// "chat", "generate", "explain", "errorExplain", "summarize", "batchSummary".
std::string_view purpose_name(orv_ai::prompt::Purpose purpose);
std::optional<orv_ai::prompt::Purpose> parse_purpose(std::string_view name);

// 0 for an empty text, else the line feeds plus one.
std::size_t line_count(std::string_view text);
// Nothing when the vault was checked, else "vault_locked".
std::vector<std::string> notice_codes(bool vault_checked);
// A policy refusal of a kind of context (rule "context").
orv_ai::AiError block_err(std::string message);
// The name and text of a regular UTF-8 file of at most 200 KB.
std::expected<std::pair<std::string, std::string>, orv_ai::AiError> read_local_text(std::string_view path);
// Between 1 and 100 bytes.
bool valid_conversation_id(std::string_view id);

// The JSON the window shows and hands back.
orv_core::Json to_json(const Stored& stored);

}  // namespace orv_api::ai::preview
