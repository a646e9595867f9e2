// The MCP tool host: resolving aliases, slots, guard checks and tickets,
// the approval card's life in the inbox, the live view of a running command
// and the audit records of the tool pipeline.
#include "orv_api/mcp/host.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "../guard/audit.hpp"
#include "orv_api/ai/agent/cards.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_api/mcp/tools.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"
#include "orv_guard/mask.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::mcp::host {
namespace {

using orv_core::audit::Level;

// How often a running command is checked for a stop, so a stop request reaches it within about 50
// ms plus the check itself.
constexpr std::chrono::milliseconds kWatchPeriod{50};
// Upper bound in bytes on the text of one live output event.
constexpr std::size_t kChunkBytes = 4096;

// A missing key, a string or a fraction such as 1.5 gives the fallback, so a malformed policy
// value does not throw.
std::int64_t int_or(const Json& obj, const char* key, std::int64_t fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

// Six random bytes written as twelve hex digits.
std::string random_hex12() {
  std::uint8_t bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no randomness: nothing is safe
  return orv_core::hex::encode(bytes);
}

std::string_view action_word(orv_guard::model::Action action) {
  using orv_guard::model::Action;
  switch (action) {
    case Action::Allow: return "allow";
    case Action::Warn: return "warn";
    case Action::Confirm: return "confirm";
    case Action::TypeName: return "typename";
    case Action::Block: return "block";
  }
  // Reached only by a value outside the enum, which is then reported as the strictest action.
  return "block";
}

// Clamped to 10 to 300 seconds and returned in milliseconds: 5 becomes 10000, 1000 becomes 300000,
// and a missing value 120000.
std::uint64_t approval_wait_ms(const Json& policy) {
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(int_or(policy, "approvalWaitSec", 120), 10, 300)) * 1000;
}

// The first card carries the top mark from the moment it became first.
void retop(State& st, std::uint64_t now) { st.inbox.retop(now); }

}  // namespace

std::string short_id(std::string_view client_id) {
  while (client_id.starts_with("c-")) client_id.remove_prefix(2);
  // Prefixes are stripped first so the result carries exactly one: "c-ab12cd" and "c-c-ab12cd"
  // both become "c-ab12".
  return "c-" + std::string(orv_core::utf8::first_chars(client_id, 4));
}

// Answers why a call must stop, or nothing if it may go on. The checks run in order of precedence,
// so the latch wins over a connection's reason and both win over the cancel tokens. It takes the
// state lock itself, so callers in this namespace run it without holding that lock.
std::optional<std::string> stop_check(McpService& service, const orv_mcp::backend::SessionCtx& session,
                                      const orv_mcp::CancelToken& cancel, const orv_mcp::CancelToken& session_end) {
  if (service.latched()) return "stopAll";
  {
    auto held = service.lock();
    const auto& conns = service.state().conns;
    auto it = conns.find(session.connection_id);
    if (it != conns.end() && it->second.end_reason) return *it->second.end_reason;
  }
  // A revocation closes the client's connections, which drops their records
  // and cancels their calls: the registry still tells that apart from a stop.
  if (!service.registry().get(session.client_id)) return "revoked";
  // Both tokens fired means the agent's whole connection ended; the call's own token alone means
  // just this call was cancelled.
  if (cancel.fired()) return session_end.fired() ? "clientGone" : "userStop";
  if (service.block()) return "policy";
  return std::nullopt;
}

// Policy numbers are forced into range: a timeout of 1 becomes 5 seconds, an output limit of 0
// becomes 1 KB and one of 100 becomes 64 KB.
ex::HostLimits limits_from(const Json& policy) {
  ex::HostLimits out;
  out.timeout_sec = static_cast<std::uint64_t>(std::clamp<std::int64_t>(int_or(policy, "commandTimeoutSec", 60), 5, 600));
  const std::int64_t kb = int_or(policy, "outputLimitKb", 16);
  out.output_limit_kb = static_cast<std::uint64_t>(std::clamp<std::int64_t>(kb == 0 ? 1 : kb, 1, 64));
  out.approval_wait = std::chrono::milliseconds(approval_wait_ms(policy));
  return out;
}

std::string new_card_id() { return "r-" + random_hex12(); }

// A server without a catalogue entry carries its session id in server_id, so equal ids mean there
// is no catalogue id to report.
std::optional<std::string> catalogue_id(const ex::ExecServer& server) {
  if (server.server_id == server.session_id) return std::nullopt;
  return server.server_id;
}

// Built for one call. The scope is a copy, so later scope changes reach this call through its card
// or its connection, not through scope_.
McpToolHost::McpToolHost(std::shared_ptr<McpService> service, registry::Client client,
                         orv_mcp::backend::SessionCtx session, scope::Scope scope, orv_mcp::CancelToken cancel,
                         orv_mcp::CancelToken session_end)
    : service_(std::move(service)),
      client_(std::move(client)),
      session_(std::move(session)),
      scope_(std::move(scope)),
      cancel_(std::move(cancel)),
      session_end_(std::move(session_end)) {}

// Cleans up whatever a call left behind: it ends the watch timer, closes a card still open and
// gives back the pending slot. After a regular close_card the card id is empty and the slot
// released, so those steps do nothing.
McpToolHost::~McpToolHost() {
  std::optional<std::string> card_id;
  bool reserved = false;
  {
    // The call mutex is released before the state lock is taken. present and close_card nest them
    // the other way round, state lock first and call mutex inside, so holding both in this order
    // could deadlock.
    std::lock_guard call(mu_);
    card_id = call_.card_id;
    reserved = call_.pending_reserved;
    if (call_.exec_done) call_.exec_done->store(true);
  }
  auto held = service_->lock();
  State& st = service_->state();
  const std::uint64_t now = service_->now_ms();
  // The event is sent only if the card was still in the inbox, so one closed elsewhere is not
  // announced twice.
  if (card_id && st.inbox.close(*card_id, "clientGone", now)) {
    retop(st, now);
    emit_closed(st, *card_id, "clientGone");
  }
  if (reserved) st.limits.release_card(session_.client_id);
}

CallState McpToolHost::call_state() const {
  std::lock_guard call(mu_);
  return call_;
}

// Expects the state lock to be held by the caller, since emit_ev works on the shared state.
void McpToolHost::emit_closed(State& st, const std::string& card_id, std::string_view reason) {
  Json ev = Json::object();
  ev["type"] = "closed";
  ev["requestId"] = card_id;
  ev["reason"] = reason;
  service_->emit_ev(st, std::move(ev));
}

// ---- Server, slot, guard ---------------------------------------------------

std::expected<ex::ExecServer, ex::Rejection> McpToolHost::server(std::string_view alias) {
  const auto unknown = [] {
    return std::unexpected(ex::Rejection{"There is no such server.", std::nullopt, "unknownServer"});
  };
  const auto eligible = service_->all_servers();
  const Json policy = service_->policy_info();
  const std::vector<std::string> blocked_grades = scope::strings_at(policy, "blockedEnvironments");
  std::vector<scope::ServerInfo> visible;
  for (const auto& info : eligible) {
    const auto verdict = scope::server_allowed(scope_, blocked_grades, info);
    // Servers out of scope or blocked get no alias at all. Those with another verdict stay
    // visible, so the AI tool learns the specific reason further down and not just that the server
    // is unknown.
    if (verdict != scope::Verdict::OutOfScope && verdict != scope::Verdict::ServerBlocked) visible.push_back(info);
  }
  scope::ServerInfo found;
  {
    auto held = service_->lock();
    auto& conns = service_->state().conns;
    auto conn = conns.find(session_.connection_id);
    if (conn == conns.end()) return unknown();
    // Aliases belong to the connection and are refreshed from the visible servers before the
    // lookup, so a server that has just become visible can be resolved in this same call.
    conn->second.aliases.assign(visible);
    const auto session_id = conn->second.aliases.session_of(alias);
    if (!session_id) return unknown();
    auto it = std::find_if(eligible.begin(), eligible.end(),
                           [&](const scope::ServerInfo& s) { return s.session_id == *session_id; });
    if (it == eligible.end()) return unknown();
    // Copied out so the verdict can be worked out after the lock is released.
    found = *it;
  }
  const auto verdict = scope::server_allowed(scope_, blocked_grades, found);
  if (verdict != scope::Verdict::Allowed) {
    const std::string word(scope::word(verdict));
    return std::unexpected(ex::Rejection{std::string(tools::sentence(word)), std::nullopt, word});
  }
  {
    std::lock_guard call(mu_);
    // Recorded only once the server is allowed; finish_call later adds it to the servers whose
    // output this connection has seen.
    call_.alias = std::string(alias);
  }
  // A tab without a catalogue server repeats its session id as the server id, which is the form
  // catalogue_id looks for.
  return ex::ExecServer{std::string(alias), found.session_id, found.server_id.value_or(found.session_id), found.name,
                        found.grade};
}

// Waits for the session's slot and gives up as soon as stop_check finds a reason. The error is
// that reason, asked for again after the wait, or userStop if none is found by then.
std::expected<ai::slots::SlotGuard, std::string> McpToolHost::slot(const ex::ExecServer& server) {
  const auto agent = service_->agent();
  auto slots = agent ? agent->slots() : nullptr;
  if (!slots) return std::unexpected(stop_check(*service_, session_, cancel_, session_end_).value_or("userStop"));
  auto held = slots->acquire(server.session_id, [&] { return stop_check(*service_, session_, cancel_, session_end_).has_value(); });
  if (held) return std::move(*held);
  return std::unexpected(stop_check(*service_, session_, cancel_, session_end_).value_or("userStop"));
}

// Gathers what the guard ties its ticket to. consume later passes the same session, catalogue id
// and command, so a change to any of them here must be made there as well.
guard::GuardRequest guard_request(const ex::ExecServer& server, std::string_view command, std::string actor_label,
                                  std::string_view connection_id, std::string_view call_id) {
  guard::GuardRequest request;
  request.command = std::string(command);
  request.server_id = catalogue_id(server);
  request.actor.kind = guard::ActorKind::Mcp;
  request.actor.label = std::move(actor_label);
  request.actor.run_id = std::string(connection_id);
  request.actor.tool_call_id = std::string(call_id);
  // The ticket binds the tab's session as well as its server: the command
  // may run on that one connection only.
  request.context.session_id = server.session_id;
  request.context.source = orv_guard::model::Source::Mcp;
  return request;
}

guard::GuardDecision McpToolHost::guard_check(const ex::ExecServer& server, std::string_view command,
                                              std::string_view call_id) {
  const auto agent = service_->agent();
  if (!agent) {
    // Without a guard nothing may run: an uncertain screening blocks.
    guard::GuardDecision blocked;
    blocked.verdict.action = orv_guard::model::Action::Block;
    return blocked;
  }
  // The actor label joins the display name and the short id, which keeps two clients with the same
  // name apart.
  return agent->guard->check(guard_request(server, command, client_.display_name + " " + short_id(client_.client_id),
                                           session_.connection_id, call_id));
}

// Gives up a ticket that will not be used. Without an agent there is no guard to tell.
void McpToolHost::guard_discard(const std::string& check_id) {
  if (auto agent = service_->agent()) agent->guard->discard(check_id);
}

// ---- The card ----------------------------------------------------------------

Json McpToolHost::proposal_json(State& st, const ex::Proposal& proposal, const std::string& card_id,
                                std::uint64_t expires_at, bool waiting_previous) const {
  // Reads connections, limits and the inbox from st, so the caller holds the state lock for the
  // whole method.
  const Json policy = service_->policy_info();
  std::vector<std::string> others;
  bool received_sensitive = false;
  if (auto conn = st.conns.find(session_.connection_id); conn != st.conns.end()) {
    for (const auto& alias : conn->second.output_from) {
      // The card's own server is left out: the flag is about output from other servers that may
      // have influenced this command.
      if (alias != proposal.server.alias) others.push_back(alias);
    }
    received_sensitive = conn->second.received_sensitive;
  }
  const bool edited = proposal.original_command.has_value();
  Json flags = ai::agent::cards::flags({proposal.command, others, proposal.sensitive, edited, false, false});
  const auto* per_conn = st.limits.connection(session_.connection_id);
  // Whole kilobytes, rounded down: 1023 bytes give 0 and are shown as null, 2048 give 2.
  const std::uint64_t read_kb = per_conn ? per_conn->read_total / 1024 : 0;
  flags["readTotalKb"] = read_kb > 0 ? Json(read_kb) : Json(nullptr);
  // A negative policy value is raised to 0 before the cast; otherwise it would wrap into an
  // enormous budget.
  const auto budget = static_cast<std::uint64_t>(std::max<std::int64_t>(int_or(policy, "maxReadKbPerConnection", 256), 0));
  flags["readTotalOver"] = per_conn != nullptr && st.limits.read_over(session_.connection_id, budget);
  bool secret_search = false;
  // Only search_text is examined, and only when its text argument is a string; other tools leave
  // the flag false.
  if (proposal.tool == "search_text" && proposal.args.is_object()) {
    auto text = proposal.args.find("text");
    secret_search = text != proposal.args.end() && text->is_string() && tools::secret_search_shape(text->get<std::string>());
  }
  flags["secretSearch"] = secret_search;
  flags["receivedSensitive"] = received_sensitive;
  flags["priorOutput"] = !others.empty();

  std::uint64_t delay = 0;
  // Production takes precedence: an edited command on prod gets 1500 ms, the same edit on stage
  // 600, and an unedited one that is not a write gets 0.
  if (proposal.server.grade == "prod") {
    delay = 1500;
  } else if (proposal.kind == "write" || edited) {
    delay = 600;
  }

  Json server = Json::object();
  server["alias"] = proposal.server.alias;
  server["sessionId"] = proposal.server.session_id;
  server["serverId"] =
      proposal.server.server_id == proposal.server.session_id ? Json(nullptr) : Json(proposal.server.server_id);
  server["name"] = proposal.server.name;
  server["grade"] = proposal.server.grade;

  Json doc = Json::object();
  doc["requestId"] = card_id;
  doc["client"] =
      inbox::client_ref(client_.client_id, client_.display_name, client_.claimed_name, session_.connection_id);
  doc["connectionId"] = session_.connection_id;
  doc["toolCallId"] = proposal.tool_call_id;
  doc["tool"] = proposal.tool;
  doc["kind"] = proposal.kind;
  doc["server"] = std::move(server);
  doc["command"] = proposal.command;
  doc["args"] = proposal.args.is_object() ? proposal.args : Json::object();
  doc["commandSha256"] = proposal.command_sha256;
  doc["scriptSha256"] = proposal.script_sha256;
  doc["guard"] = proposal.guard.to_json();
  doc["risk"] = proposal.guard.risk_hits().to_json();
  doc["flags"] = std::move(flags);
  doc["approveDelayMs"] = delay;
  doc["timeoutSec"] = proposal.timeout_sec;
  doc["outputLimitKb"] = proposal.output_limit_kb;
  doc["waitingPrevious"] = waiting_previous;
  doc["queuePosition"] = st.inbox.cards.size() + 1;
  doc["expiresAt"] = expires_at;
  doc["skipOffer"] = nullptr;
  doc["skipDeniedReason"] = orv_i18n::Msg("be.api.mcp.skipDenied").render();
  doc["sensitiveAllowable"] = proposal.sensitive_allowable;
  // The script is added only when it differs from the command, so its presence tells the reader
  // that something else will run than the line shown.
  if (proposal.script && *proposal.script != proposal.command) doc["script"] = *proposal.script;
  if (edited) {
    doc["originalCommand"] = *proposal.original_command;
    doc["edited"] = true;
  }
  return doc;
}

// Shows the card, or shows it again after the user edited the command. Removing the old card,
// checking the limits and inserting the new one happen under one hold of the state lock, so no
// other thread sees the inbox in between.
void McpToolHost::present(const ex::Proposal& proposal) {
  const std::uint64_t now = service_->now_ms();
  const Json policy = service_->policy_info();
  {
    // Set before any refusal, because finish_call uses the hash as the key when it counts refusals
    // and approvals.
    std::lock_guard call(mu_);
    call_.command_sha = proposal.command_sha256;
    call_.edited = proposal.original_command.has_value();
  }
  Json audit_detail;
  {
    auto held = service_->lock();
    State& st = service_->state();
    std::optional<std::string> earlier;
    {
      std::lock_guard call(mu_);
      earlier = call_.card_id;
    }
    std::optional<std::size_t> position;
    if (earlier) {
      auto& cards = st.inbox.cards;
      auto it = std::find_if(cards.begin(), cards.end(), [&](const inbox::Card& c) { return c.request_id == *earlier; });
      if (it != cards.end()) {
        // Remembers the place so an edited card returns to it: with A, B, C and B edited, the
        // position is 1 and the order stays A, B, C.
        position = static_cast<std::size_t>(it - cards.begin());
        cards.erase(it);
      }
    }
    std::optional<std::string> refusal;
    // Checked on every showing, so an edit that turns the command into one blocked as a repeat is
    // refused too.
    if (st.limits.repeat_blocked(session_.client_id, proposal.command_sha256, now)) {
      refusal = "repeatRefused";
    } else {
      bool reserved = false;
      {
        std::lock_guard call(mu_);
        reserved = call_.pending_reserved;
      }
      // A call takes one pending slot however often its card is shown. An edited card already has
      // one and skips the cap, otherwise it could be refused by its own reservation.
      if (!reserved) {
        // At least 1, so a policy value of 0 still lets a client show one card.
        const auto cap = static_cast<std::uint64_t>(std::max<std::int64_t>(int_or(policy, "maxPendingApprovals", 3), 1));
        // A truthy result means no slot was free, so the slot is held only in the else branch.
        if (st.limits.reserve_card(session_.client_id, cap)) {
          refusal = "tooManyPending";
        } else {
          st.limits.card_shown(session_.client_id, now);
          std::lock_guard call(mu_);
          call_.pending_reserved = true;
        }
      }
    }
    if (refusal) {
      // The guard has already issued a ticket for this command; as nobody can approve it now, it
      // is given up here.
      guard_discard(proposal.guard.check_id);
      if (position) {
        // The card was erased above, so its closing is noted directly instead of through close.
        st.inbox.recent_close_note(*earlier, *refusal, now);
        retop(st, now);
        emit_closed(st, *earlier, *refusal);
      }
      std::lock_guard call(mu_);
      call_.refusal = refusal;
      // Without a card id, wait_decision stops at once and close_card returns early. A slot kept
      // from an earlier showing is then released by the destructor.
      call_.card_id.reset();
      return;
    }

    // An edited card keeps its request id, so its proposal event carries the id already announced.
    const std::string card_id = earlier.value_or(new_card_id());
    // Each showing starts a full waiting time again, including the one after an edit.
    const std::uint64_t expires_at = now + approval_wait_ms(policy);
    // True if another card already waits on the same session. The call's own earlier card was
    // erased above and does not count.
    const bool waiting_previous =
        std::any_of(st.inbox.cards.begin(), st.inbox.cards.end(),
                    [&](const inbox::Card& c) { return c.session_id == proposal.server.session_id; });
    Json doc = proposal_json(st, proposal, card_id, expires_at, waiting_previous);

    inbox::Card card;
    card.request_id = card_id;
    card.client_id = session_.client_id;
    card.connection_id = session_.connection_id;
    card.tool = proposal.tool;
    card.session_id = proposal.server.session_id;
    card.proposal = proposal;
    card.client = doc["client"];
    card.server = doc["server"];
    // A copy, because the document itself is moved into the event below.
    card.document = doc;
    card.created_at = now;
    card.expires_at = expires_at;
    card.approve_delay_ms = doc["approveDelayMs"].get<std::uint64_t>();
    auto& cards = st.inbox.cards;
    if (position && *position <= cards.size()) {
      cards.insert(cards.begin() + static_cast<std::ptrdiff_t>(*position), std::move(card));
    } else {
      cards.push_back(std::move(card));
    }
    retop(st, now);
    {
      std::lock_guard call(mu_);
      call_.card_id = card_id;
      // Stays set after close_card clears card_id, so output and progress events can still name
      // the request while the command runs.
      call_.request_id = card_id;
    }
    Json ev = Json::object();
    ev["type"] = "proposal";
    ev["proposal"] = std::move(doc);
    service_->emit_ev(st, std::move(ev));

    audit_detail = Json::object();
    audit_detail["tool"] = proposal.tool;
    audit_detail["kind"] = proposal.kind;
    audit_detail["clientId"] = session_.client_id;
    audit_detail["connectionId"] = session_.connection_id;
    audit_detail["toolCallId"] = proposal.tool_call_id;
    audit_detail["commandSha256"] = proposal.command_sha256;
    audit_detail["scriptSha256"] = proposal.script_sha256;
    audit_detail["guardAction"] = action_word(proposal.guard.verdict.action);
    audit_detail["sensitive"] = proposal.sensitive;
    audit_detail["edited"] = proposal.original_command.has_value();
  }
  // Named by its server like the decision that follows it.
  audit(Level::Info, "tool.proposed", proposal.server, std::move(audit_detail));
  service_->os_notify("Varnhelm", orv_i18n::Msg("be.api.mcp.waitingOs").render(), "mcp-card");
  service_->emit_state();
}

// Polls until the card has a decision, a stop reason turns up or the time runs out. It takes the
// decision off the card but leaves the card in the inbox; close_card removes it.
ex::Decision McpToolHost::wait_decision(std::chrono::milliseconds wait) {
  std::string card_id;
  {
    std::lock_guard call(mu_);
    // A refused card leaves nothing to wait for; the answer reads the refusal.
    if (call_.refusal || !call_.card_id) return ex::decision::Stop{};
    card_id = *call_.card_id;
  }
  const std::uint64_t deadline = service_->now_ms() + static_cast<std::uint64_t>(wait.count());
  for (;;) {
    if (stop_check(*service_, session_, cancel_, session_end_)) return ex::decision::Stop{};
    // Read before the card is looked at. A decision made between that look and the wait below
    // changes the count, so the wake-up is not missed.
    const std::uint32_t seen = service_->decision_count();
    {
      auto held = service_->lock();
      inbox::Card* card = service_->state().inbox.find(card_id);
      // Someone else has closed the card, so no decision can arrive any more.
      if (!card) return ex::decision::Stop{};
      if (card->decision) {
        std::optional<std::string> close_reason = card->stop_reason;
        // Starts as Stop, so an edit that carries no proposal ends the call instead of running
        // something undefined.
        ex::Decision taken = ex::decision::Stop{};
        switch (*card->decision) {
          case inbox::Decision::Approve:
            // Passes on the hashes stored with the approval, so it stays tied to the exact command
            // and script.
            taken = ex::decision::Approve{card->approved_command_sha, card->approved_script_sha};
            break;
          case inbox::Decision::Deny: taken = ex::decision::Deny{card->note}; break;
          case inbox::Decision::Edit:
            if (card->proposal) taken = ex::decision::Edit{*card->proposal};
            break;
          case inbox::Decision::Stop: break;
        }
        // A decision is handed out once; left in place, it would be read again by a second wait on
        // the same card.
        card->decision.reset();
        if (close_reason) {
          std::lock_guard call(mu_);
          // Copied to the call because the card is gone by the time finish_call looks for the
          // reason.
          call_.close_reason = close_reason;
        }
        return taken;
      }
      // Checked after the decision, so an answer that arrived just before the deadline still
      // counts.
      if (service_->now_ms() >= deadline) return ex::decision::Expire{};
    }
    // The short limit matters because a cancelled token or a policy block need not change the
    // count; they are noticed at the next round, about 25 ms later.
    service_->wait_decision_change(seen, std::chrono::milliseconds(25));
  }
}

// Translates the end state into the closing reason, removes the card and releases the pending
// slot. Calling it again does nothing, since the card id is cleared at the end.
void McpToolHost::close_card(std::string_view call_id, std::string_view state) {
  (void)call_id;  // the host closes its own card
  const std::uint64_t now = service_->now_ms();
  std::string card_id;
  {
    std::lock_guard call(mu_);
    if (!call_.card_id) return;
    card_id = *call_.card_id;
  }
  // Asked before the state lock is taken, because stop_check takes that lock itself.
  const auto stop = stop_check(*service_, session_, cancel_, session_end_);
  {
    auto held = service_->lock();
    State& st = service_->state();
    // The card's own reason has to be read before close removes the card.
    std::optional<std::string> stored;
    bool with_note = false;
    if (inbox::Card* card = st.inbox.find(card_id)) {
      stored = card->stop_reason;
      with_note = card->denied_with_note;
    }
    // A call that stops without a reason of its own was cancelled by the
    // agent, unless the agent's whole connection went away.
    const std::string dropped = session_end_.fired() ? "clientGone" : "cancelledByClient";
    std::string reason;
    if (state == "approved") {
      reason = "approved";
    } else if (state == "denied") {
      reason = with_note ? "deniedWithNote" : "denied";
    } else if (state == "expired" || state == "ticket" || state == "mismatch") {
      reason = "expired";
    } else if (state == "stopped") {
      // These reasons concern more than this one card and win over what is stored on it. For a
      // plain userStop or clientGone the stored reason is used, then the general one.
      if (stop && (*stop == "policy" || *stop == "stopAll" || *stop == "revoked" || *stop == "scopeChanged")) {
        reason = *stop;
      } else {
        reason = stored.value_or(dropped);
      }
    } else if (state == "cancelled") {
      reason = stored.value_or(dropped);
    } else {
      reason = dropped;
    }
    if (st.inbox.close(card_id, reason, now)) {
      retop(st, now);
      emit_closed(st, card_id, reason);
    }
    // Taken inside the state lock, as in present. The flag is cleared together with the release so
    // the destructor does not give the same slot back twice.
    std::lock_guard call(mu_);
    if (call_.pending_reserved) {
      st.limits.release_card(session_.client_id);
      call_.pending_reserved = false;
    }
    call_.card_id.reset();
  }
  service_->emit_state();
}

// ---- Ticket, connection, limits --------------------------------------------

std::expected<void, std::string> McpToolHost::consume(const std::string& check_id, const ex::ExecServer& server,
                                                      std::string_view command) {
  // A call stopped between the approval and this moment never starts.
  if (auto reason = stop_check(*service_, session_, cancel_, session_end_)) {
    // The approval is void, so its ticket is given up. The recorded reason makes finish_call
    // answer with the stop and not with a failed approval.
    guard_discard(check_id);
    std::lock_guard call(mu_);
    call_.stopped_before_start = *reason;
    return std::unexpected(std::string("stopped"));
  }
  const auto agent = service_->agent();
  if (!agent) return std::unexpected(std::string("failed"));
  // The session and server the check bound the ticket to.
  auto consumed = agent->guard->consume(check_id, server.session_id, catalogue_id(server), command);
  // The guard's own error code is passed on, so the caller can tell why the ticket was not
  // accepted.
  if (!consumed) return std::unexpected(std::string(consumed.error().code));
  return {};
}

// Null if there is no agent, no SSH service or no shared connection for this session.
std::shared_ptr<orv_ssh::session::SshConnection> McpToolHost::connection(const ex::ExecServer& server) {
  const auto agent = service_->agent();
  if (!agent || !agent->ssh) return nullptr;
  auto shared = agent->ssh->shared(server.session_id);
  return shared ? shared->conn : nullptr;
}

// Without an agent the answer is no, as if the remote command were missing.
bool McpToolHost::has_timeout(const ex::ExecServer& server,
                              const std::shared_ptr<orv_ssh::session::SshConnection>& connection) {
  const auto agent = service_->agent();
  return agent && agent->remote_has_timeout(server.session_id, connection);
}

// Read from the policy on each call, so a reloaded policy applies to the next command.
ex::HostLimits McpToolHost::limits() { return limits_from(service_->policy_info()); }

ex::SensitivePolicy McpToolHost::policy_sensitive() {
  const Json policy = service_->policy_info();
  auto deny = policy.find("denySensitivePaths");
  // Denial needs an explicit true; a missing or mistyped value leaves it off, while the extra
  // paths are passed on either way.
  return {scope::strings_at(policy, "extraSensitivePaths"), deny != policy.end() && deny->is_boolean() && deny->get<bool>()};
}

// The list stays empty without an agent, and the result of the collection is not reported to the
// caller.
std::vector<orv_core::SecretString> McpToolHost::vault_secrets(const ex::ExecServer& server) {
  std::vector<orv_core::SecretString> out;
  if (auto agent = service_->agent()) (void)agent->ai->collect_vault_secrets({server.server_id}, out);
  return out;
}

// ---- Execution ---------------------------------------------------------------

void McpToolHost::exec_started(std::string_view call_id, std::stop_source stop) {
  (void)call_id;
  // Shared with the timer so either side may end first: the host can be destroyed while the timer
  // still holds a valid flag.
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard call(mu_);
    call_.exec_done = done;
  }
  // The timer captures copies and the service pointer, never the host itself, because a last tick
  // may come after the host is gone. It asks the command to stop once and then ends.
  service_->core()->runtime->every(kWatchPeriod, [done, service = service_, session = session_, cancel = cancel_,
                                                  session_end = session_end_, stop]() mutable {
    // Tested before stop_check, so a command that has finished is not asked to stop because of
    // something that happened later.
    if (done->load()) return false;
    if (stop_check(*service, session, cancel, session_end)) {
      stop.request_stop();
      return false;
    }
    return true;
  });
}

void McpToolHost::exec_ended(std::string_view call_id) {
  (void)call_id;
  std::lock_guard call(mu_);
  // Set before the pointer is dropped, since the timer keeps its own reference and would otherwise
  // go on checking.
  if (call_.exec_done) call_.exec_done->store(true);
  call_.exec_done.reset();
}

std::optional<std::string> McpToolHost::stopped() { return stop_check(*service_, session_, cancel_, session_end_); }

void McpToolHost::exec_chunk(std::string_view call_id, bool is_stderr, std::string_view bytes) {
  (void)call_id;
  std::optional<std::string> request_id;
  {
    std::lock_guard call(mu_);
    request_id = call_.request_id;
  }
  // No card was shown for this call, so there is no view that could receive the output.
  if (!request_id) return;
  Json ev = Json::object();
  ev["type"] = "execOutput";
  ev["requestId"] = *request_id;
  ev["stream"] = is_stderr ? "stderr" : "stdout";
  // Cutting at a byte limit can split a character; the lossy conversion keeps the event valid
  // UTF-8.
  ev["text"] = orv_core::utf8::lossy(bytes.substr(0, kChunkBytes));
  auto held = service_->lock();
  service_->emit_ev(service_->state(), std::move(ev));
}

// Only the start and the end of a command reach the live view; other event names are dropped
// without an error.
void McpToolHost::event(std::string_view name, const Json& payload) {
  std::optional<std::string> request_id;
  {
    std::lock_guard call(mu_);
    request_id = call_.request_id;
  }
  if (!request_id) return;
  Json ev = Json::object();
  if (name == "execStart") {
    ev["type"] = "progress";
    ev["requestId"] = *request_id;
    ev["stage"] = "running";
    ev["ms"] = 0;
  } else if (name == "execEnd") {
    ev["type"] = "execEnd";
    ev["requestId"] = *request_id;
    for (const char* key : {"exitCode", "timedOut", "truncated", "redacted", "sentChars"}) {
      const bool has = payload.is_object() && payload.contains(key);
      // A field missing from the payload is sent as null, so the event has the same keys each
      // time.
      ev[key] = has ? payload[key] : Json(nullptr);
    }
  } else {
    return;
  }
  auto held = service_->lock();
  service_->emit_ev(service_->state(), std::move(ev));
}

// Adds the client and connection to each record and puts the mcp prefix before the name, so
// callers pass the bare event name.
void McpToolHost::audit(Level level, std::string_view name, const ex::ExecServer& server, Json fields) {
  if (!fields.is_object()) fields = Json::object();
  fields["clientId"] = session_.client_id;
  fields["connectionId"] = session_.connection_id;
  if (name == "approval") {
    // A card nobody answered in time was decided by the clock, not the user.
    const auto decision = fields.find("decision");
    const bool expired = decision != fields.end() && decision->is_string() && *decision == "expired";
    fields["by"] = expired ? "timeout" : "user";
    if (const auto command = fields.find("command"); command != fields.end() && command->is_string()) {
      const std::string text = command->get<std::string>();
      // The raw command is taken out before masking, so if the masking yields no command, the
      // record has none instead of the original text.
      fields.erase("command");
      Json masked = Json::object();
      guard::audit::command_fields(service_->core()->policy->guard_rules(), text,
                                   orv_guard::mask::command_sha256(text), masked);
      if (masked.contains("command")) fields["command"] = std::move(masked["command"]);
    }
  }
  orv_core::audit::AuditFields common;
  // A tab without a catalogue server leaves this field unset; its server_id is only the session id
  // and would not name a server.
  if (server.server_id != server.session_id) common.server = service_->core()->server_ref(server.server_id);
  common.detail = std::move(fields);
  service_->core()->audit->log(level, "mcp." + std::string(name), std::move(common));
}

std::string McpToolHost::envelope_id() { return random_hex12(); }

orv_ai::Lang McpToolHost::lang() {
  auto held = service_->lock();
  const auto& conns = service_->state().conns;
  auto it = conns.find(session_.connection_id);
  // The connection may already be closed while its call is finishing, so there has to be a
  // fallback language.
  return it == conns.end() ? orv_ai::Lang::ko() : orv_ai::Lang::from_code(it->second.lang);
}

}  // namespace orv_api::mcp::host
