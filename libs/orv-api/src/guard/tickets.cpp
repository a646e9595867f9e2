/*
 * Settles issued check tickets by the user's answer, by use or by discarding them, and decides on
 * input reported as uncertain, where no command is at hand. The ticket state lives in tickets_;
 * the methods here turn its errors into GuardError and write the audit entries. Metadata and
 * binding come from separate lookups that may find nothing, so the audit fields allow for their
 * absence.
 */
#include "audit.hpp"
#include "orv_api/core.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_guard/mask.hpp"

namespace orv_api::guard {

using orv_guard::model::Action;
using orv_guard::model::GuardMode;
using orv_guard::ticket::TicketError;

namespace {

// The order must match the values of Uncertain: parse_uncertain casts an index into this table to
// the enum, and to_text uses the enum as the index.
constexpr std::string_view kReasons[] = {"noEcho", "timeout", "boundary", "altScreen"};

}  // namespace

std::optional<Uncertain> parse_uncertain(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kReasons); ++i) {
    if (kReasons[i] == text) return static_cast<Uncertain>(i);
  }
  return std::nullopt;
}

std::string_view to_text(Uncertain reason) { return kReasons[static_cast<std::size_t>(reason)]; }

// Audits each accepted answer and also two failures, an expired ticket and a mistyped name. Any
// other ticket error goes straight back without an audit entry.
std::expected<void, GuardError> GuardService::resolve(const std::string& check_id, bool cancel,
                                                      const std::optional<std::string>& typed) {
  auto resolved = tickets_.resolve(check_id, cancel, typed);
  std::string_view outcome = cancel ? "cancel" : "proceed";
  std::optional<orv_guard::ticket::TicketMeta> meta;
  std::optional<GuardError> error;
  if (resolved) {
    meta = std::move(*resolved);
  } else {
    switch (resolved.error()) {
      case TicketError::Expired:
        outcome = "expired";
        break;
      case TicketError::TypedMismatch:
        outcome = "typedMismatch";
        break;
      default:
        return std::unexpected(GuardError::from_ticket(resolved.error()));
    }
    // A failed resolve returns no metadata, so it is looked up separately. If that finds nothing,
    // typedOk and durationMs are left out of the entry.
    meta = tickets_.meta(check_id);
    error = GuardError::from_ticket(resolved.error());
  }
  const auto binding = tickets_.binding(check_id);
  const bool proceeded = resolved && !cancel;
  Json fields = Json::object();
  fields["checkId"] = check_id;
  fields["outcome"] = outcome;
  // Present only for tickets that ask for a typed name. It is true only on a successful proceed,
  // so a cancelled ticket logs false as well.
  if (meta && meta->action == Action::TypeName) fields["typedOk"] = proceeded;
  if (meta) {
    const std::uint64_t now = clock_->now_ms();
    // A clock set back since the ticket was issued gives 0 instead of a wrapped value; issued at
    // 1,000 and answered at 3,500 gives 2,500.
    fields["durationMs"] = now > meta->issued_ms ? now - meta->issued_ms : 0;
  }
  fields["by"] = "user";
  // Going ahead is logged as a warning, while cancelling, expiry and a mismatch are logged as
  // information.
  audit::audit(*core_->audit, proceeded ? orv_core::audit::Level::Warn : orv_core::audit::Level::Info, "guard.resolve",
               meta ? meta->session : std::nullopt, binding ? server_ref(binding->server_id) : std::nullopt,
               std::move(fields));
  if (error) return std::unexpected(std::move(*error));
  return {};
}

// The ticket store gets the command's hash and not its text, so the caller must pass the command
// itself for the hash to be made the same way.
std::expected<Consumed, GuardError> GuardService::consume(const std::string& check_id,
                                                          const std::optional<std::string>& session_id,
                                                          const std::optional<std::string>& server_id,
                                                          std::string_view command) {
  auto consumed = tickets_.consume(check_id, session_id, server_id, orv_guard::mask::command_sha256(command));
  if (!consumed) return std::unexpected(GuardError::from_ticket(consumed.error()));
  return std::move(*consumed);
}

void GuardService::discard(const std::string& check_id) {
  // Read before the denial, so the audit entry does not depend on what the store still tells of a
  // denied ticket.
  const auto meta = tickets_.meta(check_id);
  // When the store denied nothing, there is nothing to log.
  if (!tickets_.deny_any(check_id)) return;
  Json fields = Json::object();
  fields["checkId"] = check_id;
  fields["source"] = meta ? Json(orv_guard::model::to_text(meta->source)) : Json(nullptr);
  fields["actor"] = meta ? Json(meta->actor) : Json(nullptr);
  audit::audit(*core_->audit, orv_core::audit::Level::Debug, "guard.discard", std::nullopt, std::nullopt,
               std::move(fields));
}

std::optional<orv_guard::ticket::TicketState> GuardService::ticket_state(const std::string& check_id) const {
  return tickets_.state(check_id);
}

GuardDecision GuardService::uncertain(const std::optional<std::string>& server_id_in, const std::string& session_id,
                                      Uncertain reason, bool nested) {
  const auto eff = effective();
  std::optional<std::string> server_id = server_id_in;
  // What the probe says of the session outranks the caller's server id. An empty inner value
  // clears it, so the session is then judged as having no server.
  if (auto bound = session_server(session_id)) server_id = *bound;
  const auto server = server_ctx(eff, server_id);
  const bool watching = eff.enabled && server.guard != GuardMode::Off;
  // The user is asked only when the setting says confirmOnProd and the server is graded
  // production. In all other cases the input is allowed, though still audited while the guard is
  // watching.
  const bool confirm =
      watching && eff.on_uncertain == "confirmOnProd" && server.grade == orv_guard::model::Grade::Prod;
  const Action action = confirm ? Action::Confirm : Action::Allow;
  if (watching) {
    audit::audit(*core_->audit, orv_core::audit::Level::Info, "guard.uncertain", session_id, server_ref(server.id),
                 Json{{"reason", to_text(reason)},
                      {"grade", orv_guard::model::to_text(server.grade)},
                      {"action", orv_guard::model::to_text(action)}});
  }
  orv_guard::model::Verdict verdict;
  verdict.action = action;
  if (confirm) verdict.reason = orv_guard::model::Reason::Uncertain;
  verdict.grade = server.grade;
  verdict.rule_set = eff.rule_set_id();
  GuardRequest request;
  request.server_id = server.id;
  request.context.session_id = session_id;
  request.context.nested = nested;
  // There is no command text to check, so the request's command stays unset and the hash is made
  // from empty text.
  return build_decision(eff, server, request, std::move(verdict), orv_guard::mask::command_sha256(""), false);
}

}  // namespace orv_api::guard
