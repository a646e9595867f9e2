/*
 * Turns guard results into the JSON and text the page and the logs read. Errors pair a stable code
 * for programs with a translated message for people. Optional values are left out of the JSON when
 * unset, so readers have to treat a missing key as "not given". risk_hits() boils a verdict down
 * to one level with its hits.
 */
#include "orv_api/guard/decision.hpp"

#include "orv_i18n/message.hpp"

namespace orv_api::guard {

using orv_guard::model::Severity;
using orv_guard::ticket::TicketError;

GuardError GuardError::of(std::string_view code, std::string_view key) {
  return GuardError{orv_i18n::Msg(key).render(), code};
}

// The switch has no default, so a compiler can warn when a new ticket error is not handled.
// NotPending leaves the switch and uses the final return, which also catches values outside the
// enum.
GuardError GuardError::from_ticket(TicketError error) {
  switch (error) {
    case TicketError::Unknown:
      return of("unknown", "be.api.guard.ticketUnknown");
    case TicketError::Expired:
      return of("expired", "be.api.guard.ticketExpired");
    case TicketError::Consumed:
      return of("consumed", "be.api.guard.ticketConsumed");
    case TicketError::Mismatch:
      return of("mismatch", "be.api.guard.ticketMismatch");
    case TicketError::TypedMismatch:
      return of("typedMismatch", "be.api.guard.ticketTypedMismatch");
    case TicketError::Blocked:
      return of("blocked", "be.api.guard.ticketBlocked");
    case TicketError::NotPending:
      break;
  }
  return of("notPending", "be.api.guard.ticketNotPending");
}

Json GuardError::to_json() const { return Json{{"code", code}, {"message", message}}; }

std::string_view to_text(ActorKind kind) {
  switch (kind) {
    case ActorKind::User:
      return "user";
    case ActorKind::Batch:
      return "batch";
    case ActorKind::AiInsert:
      return "aiInsert";
    case ActorKind::Agent:
      return "agent";
    case ActorKind::Mcp:
      // Leaves the switch so that the function returns on every path.
      break;
  }
  return "mcp";
}

// Only the kind is always present.
Json Actor::to_json() const {
  Json out = Json::object();
  out["kind"] = to_text(kind);
  if (label) out["label"] = *label;
  if (run_id) out["runId"] = *run_id;
  if (tool_call_id) out["toolCallId"] = *tool_call_id;
  return out;
}

Json Risk::to_json() const {
  Json list = Json::array();
  for (const auto& hit : hits) {
    list.push_back(Json{{"ruleId", hit.rule_id},
                        {"name", hit.name},
                        {"severity", orv_guard::model::to_text(hit.severity)},
                        {"group", hit.group}});
  }
  return Json{{"level", level}, {"unparseable", unparseable}, {"hits", std::move(list)}};
}

Json GuardDecision::to_json() const {
  Json out = Json::object();
  out["checkId"] = check_id;
  out["verdict"] = orv_guard::model::to_json(verdict);
  out["needsHuman"] = needs_human;
  if (typed_target) out["typedTarget"] = *typed_target;
  out["serverName"] = server_name;
  out["commandMasked"] = command_masked;
  out["allowProceed"] = allow_proceed;
  out["allowSnooze"] = allow_snooze;
  out["allowException"] = allow_exception;
  // Written only when true; a missing key means a person's answer was not given in advance.
  if (pre_approved) out["preApproved"] = true;
  out["expiresAt"] = expires_at;
  // Present whenever the name was examined, even with the value false.
  if (name_looks_prod) out["suggestGrade"] = Json{{"nameLooksProd", *name_looks_prod}};
  return out;
}

// The level only goes up: a hit above Caution sets "high", and Caution counts only from "none", so
// the order of hits does not matter. Danger followed by Caution stays "high".
Risk GuardDecision::risk_hits() const {
  Risk risk;
  risk.unparseable = verdict.unparseable;
  for (const auto& hit : verdict.hits) {
    const auto dot = hit.rule_id.find('.');
    // The group is the part of the id before the first dot: "git.reset-hard" gives "git". An id
    // without a dot is its own group.
    risk.hits.push_back({hit.rule_id, hit.name, dot == std::string::npos ? hit.rule_id : hit.rule_id.substr(0, dot),
                         hit.severity});
    if (hit.severity != Severity::Caution) {
      risk.level = "high";
    } else if (risk.level == "none") {
      risk.level = "caution";
    }
  }
  // A command that could not be parsed is at least "caution", even without hits.
  if (verdict.unparseable && risk.level == "none") risk.level = "caution";
  return risk;
}

}  // namespace orv_api::guard
