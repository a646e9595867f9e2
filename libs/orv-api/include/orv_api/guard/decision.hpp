// The records of one guard check: who asks and from where, the decision the
// caller acts on, the risk summary of approval cards, and the error of the
// guard operations that answer with an envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_guard/model.hpp"
#include "orv_guard/ticket.hpp"

namespace orv_api::guard {

using orv_core::Json;

// Unix time in milliseconds; 0 before 1970.
std::uint64_t now_ms();

struct GuardError {
  std::string message;  // rendered when the error was made
  std::string_view code;

  // A catalogue key rendered in the current language.
  static GuardError of(std::string_view code, std::string_view key);
  static GuardError from_ticket(orv_guard::ticket::TicketError error);
  // {"code", "message"}.
  Json to_json() const;
};

enum class ActorKind : std::uint8_t { User, Batch, AiInsert, Agent, Mcp };
std::string_view to_text(ActorKind kind);

struct Actor {
  ActorKind kind = ActorKind::User;
  std::optional<std::string> label;
  std::optional<std::string> run_id;
  std::optional<std::string> tool_call_id;

  Json to_json() const;
};

struct ReqContext {
  std::optional<std::string> session_id;
  std::optional<std::string> from_check_id;
  std::optional<std::string> paste_check_id;
  bool nested = false;
  std::optional<orv_guard::model::LineMethod> line_method;
  orv_guard::model::Source source = orv_guard::model::Source::Terminal;
};

struct GuardRequest {
  std::string command;  // exactly as it would be sent
  std::optional<std::string> server_id;
  Actor actor;
  ReqContext context;
};

struct RiskHit {
  std::string rule_id;
  std::string name;
  std::string group;  // the rule id before its first "."
  orv_guard::model::Severity severity = orv_guard::model::Severity::Caution;
};

// What approval cards show of a decision.
struct Risk {
  std::string level = "none";  // "none", "caution" or "high"
  std::vector<RiskHit> hits;
  bool unparseable = false;

  Json to_json() const;
};

struct GuardDecision {
  std::string check_id;
  orv_guard::model::Verdict verdict;
  bool needs_human = false;
  std::optional<std::string> typed_target;
  std::string server_name;
  std::string command_masked;
  bool allow_proceed = true;
  bool allow_snooze = false;
  bool allow_exception = false;
  bool pre_approved = false;
  std::uint64_t expires_at = 0;
  std::optional<bool> name_looks_prod;

  Json to_json() const;
  Risk risk_hits() const;
};

}  // namespace orv_api::guard
