/*
 * Lets the user steer a run that is waiting on another thread. An operation that answers the run
 * takes st_mu, checks that the run is still live and that it waits for just this input, stores a
 * decision, answer, note or word in st, and then notifies wake. The engine's loop picks the value
 * up and acts on it, so a reply of ok means the input was accepted and not that a command has run.
 * Handing over a command, revoking a grant and reading raw output skip the live check.
 */
#include "orv_api/ai/agent/api.hpp"

#include "orv_ai/context.hpp"
#include "orv_api/ai/agent/cards.hpp"
#include "orv_api/ai/agent/run.hpp"
#include "orv_api/ai/agent/sensitive.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/ai/agent/validate.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::ai::agent::api {

orv_core::Json ok() { return orv_core::Json{{"ok", true}}; }

// The code is meant for the caller to branch on, while the message arrives already rendered for
// display.
orv_core::Json err(std::string_view code, std::string_view message) {
  orv_core::Json error = orv_core::Json::object();
  error["code"] = std::string(code);
  error["message"] = std::string(message);
  orv_core::Json out = orv_core::Json::object();
  out["ok"] = false;
  out["error"] = std::move(error);
  return out;
}

}  // namespace orv_api::ai::agent::api

namespace orv_api::ai::agent {

// Shares the code "unknown" with the reply for a missing grant in api_revoke_grant, so the message
// is what tells the two apart.
orv_core::Json unknown_run() {
  return api::err("unknown", orv_i18n::Msg("be.api.ai.agent.unknownRun").render());
}

}  // namespace orv_api::ai::agent

// ---- The user's operations on a run ---------------------------------------------


namespace orv_api::ai::agent::run {

using orv_core::audit::Level;

namespace {

std::string rendered(std::string_view key) { return orv_i18n::Msg(key).render(); }

// Describes a text by its length in characters and its hash, so that the audit entry does not hold
// the words themselves.
Json said(std::string_view kind, std::string_view text) {
  return Json{{"kind", std::string(kind)},
              {"chars", orv_core::utf8::count_chars(text)},
              {"sha256", orv_ai::context::sha256_hex(text)}};
}

}  // namespace

// The two layers of grant carry three cases: an empty outer value asks for no session grant, an
// empty inner value asks for one without a folder, and a string names the folder. Nothing is
// stored until the last check has passed, so a refused approval leaves the card open for another
// try.
Json Run::api_approve(const std::string& call_id, const std::string& digest, const std::string& check_id,
                      bool allow_sensitive, std::optional<std::optional<std::string>> grant) {
  {
    // Held from the first check to the stored decision, so that no edit or second answer can slip
    // in between.
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    if (!st.card) return api::err("notAwaiting", rendered("be.api.ai.agent.noPendingCommand"));
    Pending& card = *st.card;
    // A card takes one decision. A second approval, or one for an earlier call id, ends here.
    if (card.tool_call_id != call_id || card.decision) {
      return api::err("notAwaiting", rendered("be.api.ai.agent.cardNotAwaiting"));
    }
    // api_edit replaces both the digest and the check id, so an approval given for the text before
    // an edit fails here instead of running the new text.
    if (digest != card.digest || check_id != card.check_id) {
      return api::err("mismatch", rendered("be.api.ai.agent.cardChanged"));
    }
    // The stamp is the build time plus 300000 ms. A card built at 1000000 can still be approved at
    // 1300000 and is refused at 1300001. A card without a numeric stamp skips this test.
    if (const auto& expires = card.card["expiresAt"]; expires.is_number() && expires.get<double>() < static_cast<double>(now_ms())) {
      return api::err("expired", rendered("be.api.ai.agent.approvalTimedOut"));
    }
    using orv_guard::ticket::TicketState;
    // The user's approval does not replace the guard's: the ticket must be Approved as well.
    // States other than Pending, Denied and Approved are reported as expired.
    const auto ticket = service->guard->ticket_state(card.check_id);
    if (ticket == TicketState::Pending) return api::err("guardPending", rendered("be.api.ai.agent.guardPending"));
    if (ticket == TicketState::Denied) return api::err("guardDenied", rendered("be.api.ai.agent.guardDenied"));
    if (ticket != TicketState::Approved) return api::err("expired", rendered("be.api.ai.agent.guardExpired"));
    // Consent is a separate flag, so a plain approval of such a card is refused and can be
    // repeated with the flag set.
    if (card.sensitive_allowable && !allow_sensitive) {
      return api::err("sensitiveRefused", rendered("be.api.ai.agent.sensitiveNeedsConsent"));
    }
    std::optional<std::optional<std::string>> request;
    if (grant) {
      // An edited card has this cleared, which limits its approval to the single run.
      if (!card.grant_offered) return api::err("grantRefused", rendered("be.api.ai.agent.grantRefused"));
      const Json& offered = card.card["grantOffer"]["scopeDir"];
      if (*grant) {
        const std::string& scope = **grant;
        const Json& path = card.card["args"]["path"];
        // The folder must be absolute, must not come down to the root and must contain the path of
        // this call. For /var/log/syslog, the scope /var/log passes while / and /var/lo are
        // refused.
        if (scope.empty() || scope.front() != '/' || sensitive::clean(scope) == "/" || !path.is_string() ||
            !cards::within(scope, path.get<std::string>())) {
          return api::err("grantRefused", rendered("be.api.ai.agent.grantScopeMismatch"));
        }
        request = std::optional<std::string>(sensitive::clean(scope));
      } else {
        // Leaving out the folder is accepted just where the offer had none. Otherwise the grant
        // would be wider than what the card showed.
        if (offered.is_string()) return api::err("grantRefused", rendered("be.api.ai.agent.grantScopeMismatch"));
        // Fills the outer layer and leaves the inner one empty, which command_tool reads as a
        // grant without a folder.
        request = std::optional<std::string>();
      }
    }
    Decision d;
    d.kind = Decision::Kind::Approve;
    d.grant = std::move(request);
    card.decision = std::move(d);
  }
  // Sent after the lock is released, so the woken thread can take it at once.
  wake.notify_all();
  return api::ok();
}

// Works in three stages: copy the card under the lock, check the new text without it, then lock
// again and swap the card's contents. It sets no approval, so the user still has to approve the
// edited card.
Json Run::api_edit(const std::string& call_id, const std::string& command_in) {
  Pending old;
  Srv server;
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    // The index test keeps the lookup in st.servers below within range.
    if (!st.card || st.card->tool_call_id != call_id || st.card->decision || st.card->server_index >= st.servers.size()) {
      return api::err("notAwaiting", rendered("be.api.ai.agent.noCardToEdit"));
    }
    old = *st.card;
    server = st.servers[st.card->server_index];
  }
  // Only line breaks at the end go: "ls\r\n" becomes "ls", while breaks inside a longer script
  // stay.
  std::string command = command_in;
  while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
  // The limit counts bytes, not characters.
  if (command.size() > 16384 || orv_core::utf8::is_blank(command) || command.find('\0') != std::string::npos) {
    return api::err("invalid", rendered("be.api.ai.agent.commandInvalid"));
  }
  // Shared way out when the new text is refused. The refusal becomes a Reject decision, so the
  // waiting command_tool hands its text to the model, and the user gets the same refusal as a
  // "policy" error.
  auto rejection_path = [&](std::string_view reason, const std::string& message,
                            std::optional<std::pair<std::string, std::string>> rule) {
    // Called before st_mu is taken, as at the other call sites of reject.
    ToolRes text = reject(call_id, old.tool, reason, message, rule);
    Json rejection = nullptr;
    {
      std::lock_guard lock(st_mu);
      // The card may have closed while the text was being checked. In that case only the reply is
      // produced.
      if (st.card && st.card->tool_call_id == call_id) {
        Decision d;
        d.kind = Decision::Kind::Reject;
        d.text = text.text;
        st.card->decision = std::move(d);
      }
      // Searches from the newest entry back, so an earlier rejection in the timeline is not
      // returned by mistake.
      for (auto it = st.timeline.rbegin(); it != st.timeline.rend(); ++it) {
        if ((*it)["type"] == "rejected") {
          rejection = (*it)["rejection"];
          break;
        }
      }
    }
    wake.notify_all();
    Json out = api::err("policy", message);
    out["rejection"] = std::move(rejection);
    return out;
  };
  if (auto refused = validate::check_run_command(command)) {
    return rejection_path(refused->code, refused->sentence, std::nullopt);
  }
  // A verdict belongs to one text, so the edited command needs its own check and its own check id.
  const auto decision = guard_check(server, command, call_id);
  if (decision.verdict.action == orv_guard::model::Action::Block) {
    std::pair<std::string, std::string> rule;
    if (!decision.verdict.hits.empty()) rule = {decision.verdict.hits.front().rule_id, decision.verdict.hits.front().name};
    // No card will carry this check id, so it is given up here.
    service->guard->discard(decision.check_id);
    return rejection_path("guardBlock", "The guardrail blocked the edited command (" + rule.first + ").", rule);
  }
  service->guard->discard(old.check_id);
  // Keeps the first command through repeated edits: when A is edited to B and then to C, the card
  // still names A as the original.
  const Json* first = old.card.contains("originalCommand") ? &old.card["originalCommand"] : nullptr;
  const std::string original = first && first->is_string() ? first->get<std::string>() : old.command;
  const bool sensitive = sensitive::command_mentions_sensitive(command, service->extra_sensitive());
  // The kind "write" and the given original each rule out a session grant, whatever the tool was
  // before the edit.
  Json card = build_proposal(call_id, old.tool, server, "write", command, std::nullopt, original, old.card["args"],
                             decision, false, sensitive, false, std::nullopt);
  const std::string new_digest = orv_ai::context::sha256_hex(command);
  {
    std::lock_guard lock(st_mu);
    // The lock was free during the guard check, so the card may be gone or decided by now. The new
    // check then has no owner and is discarded.
    if (!st.card || st.card->tool_call_id != call_id || st.card->decision) {
      service->guard->discard(decision.check_id);
      return api::err("notAwaiting", rendered("be.api.ai.agent.cardClosed"));
    }
    Pending& p = *st.card;
    p.command = command;
    // The script belonged to the command before the edit.
    p.script.reset();
    p.digest = new_digest;
    p.check_id = decision.check_id;
    p.needs_human = decision.needs_human;
    p.kind = "write";
    p.grant_offered = false;
    p.edited = true;
    p.card = card;
    // Emitted under the same lock as the change, so listeners see events in the order of the
    // state.
    emit(st, "proposal", Json{{"proposal", card}});
  }
  audit(Level::Warn, "agent.approval", &server,
        with_command(command, Json{{"decision", "edited"}, {"phase", "reviewed"}, {"toolCallId", call_id},
                                   {"editedSha256", new_digest}}));
  Json out = api::ok();
  out["proposal"] = std::move(card);
  return out;
}

// A note is cut to 1000 characters, and a blank one counts as none, so command_tool then reports
// "denied" and not "deniedWithNote".
Json Run::api_deny(const std::string& call_id, std::optional<std::string> note) {
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    if (!st.card) return api::err("notAwaiting", rendered("be.api.ai.agent.noCardToDeny"));
    if (st.card->tool_call_id != call_id || st.card->decision) {
      return api::err("notAwaiting", rendered("be.api.ai.agent.cardNotAwaiting"));
    }
    std::optional<std::string> kept;
    if (note) {
      std::string first(orv_core::utf8::first_chars(*note, 1000));
      if (!orv_core::utf8::is_blank(first)) kept = std::move(first);
    }
    Decision d;
    d.kind = Decision::Kind::Deny;
    d.note = std::move(kept);
    st.card->decision = std::move(d);
  }
  wake.notify_all();
  return api::ok();
}

// Audits that a command handed to the user was used. The digest and length come from st.recent,
// where command_tool put them, and an unknown call id is ignored without an error.
void Run::api_handoff(const std::string& call_id, const std::string& action) {
  std::optional<std::tuple<std::string, std::string, std::uint64_t>> record;
  std::optional<Srv> server;
  {
    std::lock_guard lock(st_mu);
    auto it = st.recent.find(call_id);
    if (it == st.recent.end()) return;
    record = it->second;
    // When no server has this alias, the audit entry is written without one.
    for (const auto& s : st.servers) {
      if (s.alias == std::get<0>(*record)) server = s;
    }
  }
  const auto& [alias, digest, chars] = *record;
  Json detail{{"purpose", "agent"}, {"via", "handoff"}, {"toolCallId", call_id}, {"action", action},
              {"sha256", digest},   {"chars", chars},   {"serverAlias", alias}};
  // Any other action is logged as a copy, with its own word kept in the detail.
  if (action == "inserted") {
    audit(Level::Info, "ai.inserted", server ? &*server : nullptr, std::move(detail));
  } else {
    audit(Level::Debug, "ai.copied", server ? &*server : nullptr, std::move(detail));
  }
}

// Stores the answer for ask_user, cut to 4000 characters. Until ask_user picks it up the question
// stays open, so a second answer replaces the first.
Json Run::api_answer(const std::string& call_id, const std::string& answer) {
  std::string stored;
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    if (!st.question || st.question->id != call_id) return api::err("notAwaiting", rendered("be.api.ai.agent.noQuestion"));
    stored = std::string(orv_core::utf8::first_chars(answer, 4000));
    st.answer = stored;
  }
  audit(Level::Info, "agent.say", nullptr, said("askAnswer", stored));
  wake.notify_all();
  return api::ok();
}

// Queues a note without interrupting the step in progress. main_loop takes the whole queue, in
// order, before its next model turn.
Json Run::api_interject(const std::string& message) {
  std::string queued(orv_core::utf8::first_chars(message, 1000));
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    if (orv_core::utf8::is_blank(queued)) return api::err("invalid", rendered("be.api.ai.agent.emptyMessage"));
    st.notes.push_back(queued);
  }
  audit(Level::Info, "agent.say", nullptr, said("interject", queued));
  wake.notify_all();
  return api::ok();
}

// Each kind of pause expects its own word, so a late click meant for an earlier pause does not
// resume a different one.
Json Run::api_continue(const std::string& word) {
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    // Empty when there is no pause or when the present one cannot be continued.
    const auto expected = st.pause ? continue_word(*st.pause) : std::nullopt;
    if (!expected) return api::err("notAwaiting", rendered("be.api.ai.agent.cannotContinue"));
    if (word != *expected) return api::err("invalid", rendered("be.api.ai.agent.wrongContinue"));
    st.resume_word = word;
  }
  wake.notify_all();
  return api::ok();
}

// Once the grant is erased, command_tool no longer finds it, even for a card it had just matched,
// and asks the user instead.
Json Run::api_revoke_grant(const std::string& grant_id) {
  {
    std::lock_guard lock(st_mu);
    auto it = std::find_if(st.grants.begin(), st.grants.end(), [&](const Grant& g) { return g.id == grant_id; });
    if (it == st.grants.end()) return api::err("unknown", rendered("be.api.ai.agent.grantGone"));
    st.grants.erase(it);
    // A null grant together with an id announces a removal. Expired and used-up grants are
    // announced in the same form.
    emit(st, "grant", Json{{"grant", nullptr}, {"revokedGrantId", grant_id}, {"revokeReason", "revoked"}});
  }
  audit(Level::Info, "agent.session.revoke", nullptr, Json{{"grantId", grant_id}, {"reason", "revoked"}});
  return api::ok();
}

// An unknown call id gives null rather than an error object. The lock stays held while the reply
// is built because found points into st.
Json Run::raw(const std::string& call_id) const {
  std::lock_guard lock(st_mu);
  const Raw* found = raw_of(st, call_id);
  if (!found) return Json(nullptr);
  return Json{{"toolCallId", found->tool_call_id},
              {"stdout", orv_core::utf8::lossy(found->out)},
              {"stderr", orv_core::utf8::lossy(found->err)},
              {"truncatedCapture", found->truncated}};
}

}  // namespace orv_api::ai::agent::run
