// The "ai" section with its "agent" and "mcp" subsections: which providers,
// endpoints and models the assistant may use and what it may send, the
// agent's and the MCP server's rights and limits; their views with every
// default filled in, the document form, and the strict form of fail-closed
// handling. Every policy field is optional: unset is apart from every value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_policy/common.hpp"

namespace orv_policy::ai {

using List = std::vector<std::string>;

struct AiRedactForce {
  bool ip_addresses = false;
  bool hostnames = false;
  bool emails = false;

  Json to_json() const;
  bool operator==(const AiRedactForce&) const = default;
};

struct AiPresetProfile {
  std::string name;
  std::string provider;
  std::string base_url;
  std::string model;

  Json to_json() const;
  bool operator==(const AiPresetProfile&) const = default;
};

struct AgentPolicyInfo {
  bool enabled = true;
  bool allow_write = true;
  bool allow_session_approval = true;
  bool allow_text_fallback = true;
  bool deny_sensitive_paths = false;
  List blocked_environments;
  std::uint32_t max_steps = 50;
  std::uint32_t max_minutes = 120;
  std::uint32_t max_servers = 10;
  std::uint32_t command_timeout_sec = 600;
  std::uint32_t output_limit_kb = 64;
  std::uint64_t usage_limit = 2000000;
  List extra_sensitive_paths;

  Json to_json() const;
};

struct AgentPolicy {
  std::optional<bool> enabled;
  std::optional<bool> allow_write;
  std::optional<bool> allow_session_approval;
  std::optional<bool> allow_text_fallback;
  std::optional<bool> deny_sensitive_paths;
  std::optional<std::uint32_t> max_steps;
  std::optional<std::uint32_t> max_minutes;
  std::optional<std::uint32_t> max_servers;
  std::optional<std::uint32_t> command_timeout_sec;
  std::optional<std::uint32_t> output_limit_kb;
  std::optional<std::uint64_t> usage_limit;
  std::optional<List> blocked_environments;
  std::optional<List> extra_sensitive_paths;

  AgentPolicyInfo info() const;
  Json to_value() const;
  bool operator==(const AgentPolicy&) const = default;
};

struct McpPolicyInfo {
  bool enabled = true;
  List allowed_clients{"claude-code", "codex", "gemini", "other"};
  bool allow_write = true;
  bool allow_terminal_context = false;
  bool allow_session_approval = false;
  bool allow_cli_tab = true;
  List allowed_cli_kinds{"claude-code", "codex", "gemini"};
  bool deny_sensitive_paths = false;
  List blocked_environments;
  std::uint32_t max_clients = 8;
  std::uint32_t max_pending_approvals = 3;
  std::uint32_t approval_wait_sec = 120;
  std::uint32_t rate_per_minute = 10;
  std::uint32_t command_timeout_sec = 60;
  std::uint32_t output_limit_kb = 16;
  std::uint32_t max_read_kb_per_connection = 256;
  std::uint32_t token_max_age_days = 90;
  bool notify = true;
  List extra_sensitive_paths;

  Json to_json() const;
};

struct McpPolicy {
  std::optional<bool> enabled;
  std::optional<bool> allow_write;
  std::optional<bool> allow_terminal_context;
  std::optional<bool> allow_session_approval;
  std::optional<bool> allow_cli_tab;
  std::optional<bool> deny_sensitive_paths;
  std::optional<bool> notify;
  std::optional<std::uint32_t> max_clients;
  std::optional<std::uint32_t> max_pending_approvals;
  std::optional<std::uint32_t> approval_wait_sec;
  std::optional<std::uint32_t> rate_per_minute;
  std::optional<std::uint32_t> command_timeout_sec;
  std::optional<std::uint32_t> output_limit_kb;
  std::optional<std::uint32_t> max_read_kb_per_connection;
  std::optional<std::uint32_t> token_max_age_days;
  std::optional<List> allowed_clients;
  std::optional<List> allowed_cli_kinds;
  std::optional<List> blocked_environments;
  std::optional<List> extra_sensitive_paths;

  McpPolicyInfo info() const;
  Json to_value() const;
  bool operator==(const McpPolicy&) const = default;
};

struct AiPolicyInfo {
  bool enabled = true;
  List allowed_providers;
  List allowed_endpoints;
  List allowed_models;
  std::string allow_context = "files";
  std::uint32_t max_context_lines = 200;
  bool require_redaction = false;
  AiRedactForce redact;
  List blocked_environments;
  bool require_preview = false;
  bool allow_insecure_http = true;
  bool audit_full_text = false;
  std::vector<AiPresetProfile> preset_profiles;
  AgentPolicyInfo agent;
  McpPolicyInfo mcp;
  bool server_notes_enabled = true;

  Json to_json() const;
};

struct AiPolicy {
  std::optional<bool> enabled;
  std::optional<bool> require_redaction;
  std::optional<bool> require_preview;
  std::optional<bool> allow_insecure_http;
  std::optional<bool> audit_full_text;
  std::optional<List> allowed_providers;
  std::optional<List> allowed_endpoints;
  std::optional<List> allowed_models;
  std::optional<std::string> allow_context;  // "none", "selection", "terminal", "files"
  std::optional<std::uint32_t> max_context_lines;
  std::optional<List> blocked_environments;
  std::optional<std::vector<AiPresetProfile>> preset_profiles;
  std::optional<AiRedactForce> redact;
  std::optional<bool> server_notes;
  std::optional<AgentPolicy> agent;
  std::optional<McpPolicy> mcp;

  // An unset or empty list allows everything.
  bool provider_allowed(std::string_view kind) const;
  bool endpoint_allowed(std::string_view endpoint) const;
  bool model_allowed(std::string_view model) const;
  bool environment_blocked(std::string_view environment) const;

  AiPolicyInfo info() const;
  Json to_value() const;
  bool operator==(const AiPolicy&) const = default;
};

AiPolicy parse_ai(const Json& section, Warnings& warnings);

// Case-insensitive, anchored; `*` is the only wildcard.
bool pattern_match(std::string_view pattern, std::string_view text);

// "none" 0, "selection" 1, "terminal" 2, anything else 3.
std::uint8_t context_rank(std::string_view level);

// Strings trimmed of Unicode white space, each 1 to 512 bytes; one bad
// element refuses all. The caller checks the array's length.
std::optional<List> string_list(const Json& array);

// A text list of at most 8, each one of `names`.
std::optional<List> kind_list(const Json& value, std::span<const std::string_view> names);

// One element of "presetProfiles".
std::optional<AiPresetProfile> parse_presets(const Json& element);

AiPolicy strict_ai(std::optional<AiPolicy> base);

}  // namespace orv_policy::ai
