// The user's side of a pairing request: the code typed from the agent's
// terminal, then allowing the new client with a name and a scope, or
// denying it. The bridge that waits for the outcome polls the pairing book
// and the hand-off records these operations leave.
#include "orv_api/mcp/ipc.hpp"
#include "orv_api/mcp/backend.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::mcp {
namespace {

using orv_core::audit::Level;

std::string render(std::string_view key) { return orv_i18n::Msg(key).render(); }

// A non-object, a missing key and a value of another type read the same, as an empty string. A
// request without a usable displayName is therefore refused later by checked_name(), which rejects
// empty text.
std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Failure reply for a request that cannot be continued, marked by the closed flag. A plain wrong
// code is answered without that flag, since the user may still retry. wrongCount is added when a
// count is passed, and expired or unknown requests pass nullopt.
Json closed_fail(std::string_view code, std::string_view key, std::optional<std::uint32_t> wrong) {
  Json out = ipc::fail(code, render(key));
  if (wrong) out["error"]["wrongCount"] = *wrong;
  out["error"]["closed"] = true;
  return out;
}

Json decision(const std::string& pair_id) {
  Json detail = Json::object();
  detail["pairId"] = pair_id;
  return detail;
}

}  // namespace

// Checks the typed code against the pending request and turns the outcome into a reply. An
// accepted code just marks the request; the client is created later, when pair_allow() finds that
// mark.
Json McpService::pair_submit_code(const std::string& pair_id, std::string_view typed) {
  const std::uint64_t now = now_ms();
  auto held = lock();
  const auto [outcome, wrong] = state_.pairing.submit_code(now, pair_id, typed);
  // Rebuilds the inbox copy and the event from the live request, because submit_code() has just
  // changed its wrong count or its accepted mark and the copy made earlier would be stale.
  auto reshow = [&] {
    if (!state_.pairing.current()) return;
    Json shown = backend::pair_json(*state_.pairing.current());
    state_.inbox.pairing = shown;
    Json ev = Json::object();
    ev["type"] = "pair";
    ev["request"] = std::move(shown);
    emit_ev(state_, std::move(ev));
  };
  switch (outcome) {
    case pairing::CodeOutcome::Accepted:
      reshow();
      return ipc::ok();
    case pairing::CodeOutcome::Wrong: {
      reshow();
      Json out = ipc::fail("wrongCode", render("be.api.mcp.codeWrong"));
      out["error"]["wrongCount"] = wrong;
      return out;
    }
    // submit_code() has already ended the request, so there is nothing left to show again and the
    // closing goes by id. The lock is released before the audit entry and the state event, as in
    // the other operations here.
    case pairing::CodeOutcome::Closed: {
      pair_closed(state_, pair_id, "tooManyWrong");
      held.unlock();
      Json detail = decision(pair_id);
      detail["decision"] = "denied";
      detail["why"] = "tooManyWrong";
      audit(Level::Info, "mcp.pair.decision", std::move(detail));
      emit_state();
      return closed_fail("tooManyWrong", "be.api.mcp.codeWrongClosed", wrong);
    }
    // Reported while the pairing book still holds the end record. Once take_end() has removed it,
    // the same id gives Unknown.
    case pairing::CodeOutcome::Expired:
      return closed_fail("expired", "be.api.mcp.requestExpired", std::nullopt);
    case pairing::CodeOutcome::Unknown:
      break;
  }
  return closed_fail("unknown", "be.api.mcp.requestUnknown", std::nullopt);
}

// Turns a request with an accepted code into a registered client. Scope, policy and name are
// checked before the request is taken, so a refusal there leaves it pending and the user can
// correct the input. Once allow() has succeeded the request is used up, and a later failure closes
// it as denied.
Json McpService::pair_allow(const Json& request) {
  const std::string pair_id = text_member(request, "pairId");
  const Json* given = request.is_object() && request.contains("scope") ? &request["scope"] : nullptr;
  const std::optional<Json> scope = given ? ipc::clean_scope(*given) : std::nullopt;
  if (!scope) return ipc::fail("badScope", render("be.api.mcp.badScope"));
  // Blocks with a reason other than "policy" do not stop the user from allowing a client.
  if (auto blocked = block(); blocked && blocked->reason == "policy") {
    return ipc::fail("policy", render("be.api.mcp.policyForbids"));
  }
  const auto name = registry::checked_name(text_member(request, "displayName"));
  if (!name) return ipc::fail("badName", render("be.api.mcp.badName"));
  const Json policy = policy_info();
  const auto lifetime = policy.find("tokenMaxAgeDays");
  // A missing, negative or non-integer lifetime becomes 0, which Registry::add() raises to one
  // day.
  const std::uint32_t days =
      lifetime != policy.end() && lifetime->is_number_integer() && *lifetime >= 0 ? lifetime->get<std::uint32_t>() : 0;
  const std::size_t limit = max_clients();

  const std::uint64_t now = now_ms();
  auto held = lock();
  const std::optional<std::string> label =
      state_.pairing.current() ? std::optional(state_.pairing.current()->label) : std::nullopt;
  const std::string wanted = registry::normalize_name(*name);
  for (const registry::Client& c : registry_->list()) {
    // A client with the label of the pending request is passed over, because Registry::add()
    // replaces it and its name becomes free.
    if (label && c.label == *label) continue;
    if (registry::normalize_name(c.display_name) == wanted) {
      return ipc::fail("nameTaken", render("be.api.mcp.nameTaken"));
    }
  }
  // This ends the request, so it must come after the name check above: a taken name can then be
  // changed and sent again.
  auto taken = state_.pairing.allow(now, pair_id);
  if (auto* why = std::get_if<std::string_view>(&taken)) {
    if (*why == "codeNotAccepted") return ipc::fail("codeNotAccepted", render("be.api.mcp.codeFirst"));
    return ipc::fail("unknown", render("be.api.mcp.requestUnknownOrOld"));
  }
  const pairing::Request& req = std::get<pairing::Request>(taken);
  orv_core::SecretString secret = registry::new_secret();
  const auto key = registry::stored_key_of_b64(secret.view());
  if (!key) {
    // The request is over: the bridge is told it was denied.
    pair_closed(state_, pair_id, "denied");
    return ipc::fail("unknown", render("be.api.mcp.secretFailed"));
  }
  registry::NewClient fresh;
  fresh.label = req.label;
  fresh.display_name = *name;
  fresh.claimed_kind = req.claimed_kind;
  fresh.claimed_name = req.claimed_name;
  fresh.claimed_version = req.claimed_version;
  fresh.scope = *scope;
  fresh.stored_key = *key;
  fresh.valid_days = days;
  fresh.limit = limit;
  auto added = registry_->add(fresh);
  if (!added) {
    pair_closed(state_, pair_id, "denied");
    // The registry repeats the name and limit checks under its own lock, so these errors can still
    // arise here. By now the request is gone and a new pairing is needed.
    switch (added.error().kind) {
      case registry::RegErrorKind::NameTaken:
        return ipc::fail("nameTaken", render("be.api.mcp.nameTaken"));
      case registry::RegErrorKind::BadName:
        return ipc::fail("badName", render("be.api.mcp.badName"));
      case registry::RegErrorKind::MaxClients:
        return ipc::fail("maxClients", render("be.api.mcp.maxClients"));
      default:
        return ipc::fail("unknown", render("be.api.mcp.registerFailed"));
    }
  }
  // Removes the end record that allow() left. From here the hand-off record stands for the
  // outcome, carrying the client id, the secret and the expiry.
  state_.pairing.take_end(now, pair_id);
  state_.pair_out.insert_or_assign(pair_id, PairOut{added->client_id, std::move(secret), added->expires_at});
  pair_closed(state_, pair_id, "allowed");
  Json client = client_json(state_, *added);
  emit_clients(state_);
  // Pairing::request() sets expires_at to the opening time plus kValidMs, so the subtraction gives
  // the opening time back.
  const std::uint64_t opened = req.expires_at - pairing::kValidMs;
  held.unlock();

  const scope::Scope stored = scope::Scope::from_json(added->scope);
  Json tools = Json::object();
  tools["read"] = stored.read;
  tools["run"] = stored.run;
  tools["screen"] = stored.screen;
  Json summary = Json::object();
  summary["servers"] = stored.server_ids.size();
  summary["openTabs"] = stored.open_tabs;
  summary["maxGrade"] = stored.max_grade;
  summary["tools"] = std::move(tools);
  Json detail = decision(pair_id);
  detail["decision"] = "approved";
  detail["clientId"] = added->client_id;
  // Both times are unsigned, so a clock that went backwards would wrap to a huge wait; it is
  // reported as 0 instead. Opened at 1000 and allowed at 4500 gives 3500.
  detail["waitedMs"] = now > opened ? now - opened : 0;
  detail["scope"] = std::move(summary);
  audit(Level::Info, "mcp.pair.decision", std::move(detail));
  emit_state();
  Json out = ipc::ok();
  out["client"] = std::move(client);
  return out;
}

// Does nothing when the id is not the pending request, so a late or repeated denial adds no second
// audit entry. The inner block ends the lock before the audit and the state event.
void McpService::pair_deny(const std::string& pair_id) {
  {
    auto held = lock();
    if (!state_.pairing.deny(pair_id)) return;
    pair_closed(state_, pair_id, "denied");
  }
  Json detail = decision(pair_id);
  detail["decision"] = "denied";
  audit(Level::Info, "mcp.pair.decision", std::move(detail));
  emit_state();
}

}  // namespace orv_api::mcp
