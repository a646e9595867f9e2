// The user's answers to the cards in the inbox: whether a card is in front
// of the user, and a refusal with an optional note. The waiting tool call
// takes the decision off the card.
#include <thread>

#include "orv_ai/context.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_api/mcp/host.hpp"
#include "orv_api/mcp/ipc.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::mcp {
namespace {

constexpr std::size_t kNoteChars = 200;
// decide_edit looks at the card every 10 ms for up to 5 seconds, so about 500 times at most before
// it gives up.
constexpr std::chrono::seconds kEditWait{5};
constexpr std::chrono::milliseconds kEditPoll{10};

namespace ex = ai::agent::executor;

std::string text_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json fail_key(std::string_view code, const char* key) { return ipc::fail(code, orv_i18n::Msg(key).render()); }

Json fail_wait(std::string_view code, const char* key, std::uint64_t wait_ms) {
  Json out = fail_key(code, key);
  out["error"]["retryAfterMs"] = wait_ms;
  return out;
}

// A missing or non-integer setting means 256, and a negative one becomes 0, which keeps the cast
// to unsigned from turning -1 into a huge budget.
std::uint64_t read_budget_kb(const Json& policy) {
  auto it = policy.find("maxReadKbPerConnection");
  const std::int64_t n = it != policy.end() && it->is_number_integer() ? it->get<std::int64_t>() : 256;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
}

}  // namespace

// Keeps the moment from which the approval delay is counted. A repeated "visible" leaves the first
// time alone, while hiding the card clears it: shown at 1000 and again at 1500 still counts from
// 1000, but hidden and shown at 2000 counts from 2000.
void McpService::card_shown(const std::string& request_id, bool visible) {
  const std::uint64_t now = now_ms();
  auto held = lock();
  inbox::Card* card = state_.inbox.find(request_id);
  if (!card) return;
  if (!visible) {
    card->gate.shown_at.reset();
  } else if (!card->gate.shown_at) {
    card->gate.shown_at = now;
  }
}

Json McpService::deny(const std::string& request_id, const Json& note) {
  {
    auto held = lock();
    inbox::Card* card = state_.inbox.find(request_id);
    // The first decision stands: a card that was already answered is reported as gone, just like
    // one that no longer exists.
    if (!card || card->decision) return ipc::fail("unknown", orv_i18n::Msg("be.api.mcp.requestGone").render());
    std::optional<std::string> kept;
    if (note.is_string()) {
      // The cut comes before the blank test, so a note whose first 200 characters are blank counts
      // as no note, even if text follows.
      std::string cut(orv_core::utf8::first_chars(note.get<std::string>(), kNoteChars));
      if (!orv_core::ascii::is_blank(cut)) kept = std::move(cut);
    }
    card->denied_with_note = kept.has_value();
    card->note = std::move(kept);
    card->decision = inbox::Decision::Deny;
  }
  // Signalled after the lock is released, so a woken waiter can take the lock and find the
  // decision already in place.
  decision_signal();
  return ipc::ok();
}

// Approves a card after a chain of checks, each with its own error code. The request must repeat
// the two hashes and the guard check id the user saw, so that the approval is tied to that exact
// proposal. The decision is written under the same hold of the lock as the card checks.
Json McpService::approve(const Json& request) {
  const std::string request_id = text_at(request, "requestId");
  const std::string command_sha = text_at(request, "commandSha256");
  const std::string script_sha = text_at(request, "scriptSha256");
  const std::string check_id = text_at(request, "guardCheckId");
  auto allow_it = request.is_object() ? request.find("allowSensitive") : request.end();
  const bool allow_sensitive = request.is_object() && allow_it != request.end() && allow_it->is_boolean() &&
                               allow_it->get<bool>();
  if (latched()) return fail_key("stopAll", "be.api.mcp.stopAllState");
  std::string client_id;
  {
    // This first hold just fetches the client id. The registry, the policy and the agent service
    // are then asked without the state lock.
    auto held = lock();
    inbox::Card* card = state_.inbox.find(request_id);
    if (!card || card->decision) return fail_key("unknown", "be.api.mcp.requestGone");
    client_id = card->client_id;
  }
  if (!registry_->get(client_id)) return fail_key("revoked", "be.api.mcp.requestRevoked");
  if (block()) return fail_key("policy", "be.api.mcp.cannotApproveNow");
  const Json policy = policy_info();
  const auto agent_service = agent();
  const std::uint64_t now = now_ms();
  {
    auto held = lock();
    // Looked up afresh because the card may have been answered or removed while the lock was free;
    // the earlier pointer must not be reused.
    inbox::Card* card = state_.inbox.find(request_id);
    if (!card || card->decision || !card->proposal) return fail_key("unknown", "be.api.mcp.requestGone");
    const bool over = state_.limits.read_over(card->connection_id, read_budget_kb(policy));
    // The expiry moment itself already counts as expired: with expires_at 5000, an approval at
    // 5000 is refused and one at 4999 goes on.
    if (now >= card->expires_at) return fail_key("expired", "be.api.mcp.approvalExpired");
    const ex::Proposal& proposal = *card->proposal;
    // An edit swaps the proposal on the card, so an approval sent for the earlier text fails here
    // instead of approving a command the user has not seen.
    if (command_sha != proposal.command_sha256 || script_sha != proposal.script_sha256 ||
        check_id != proposal.guard.check_id) {
      return fail_key("mismatch", "be.api.mcp.cardChanged");
    }
    const auto gate = card->gate.check(now, card->approve_delay_ms);
    // The wait is 0 because time alone does not help: the card has to be shown first. The
    // too-early answer below carries the remaining time from the gate.
    if (gate.kind == approval::CardGate::Kind::NotShown) return fail_wait("notFocused", "be.api.mcp.needFocus", 0);
    if (gate.kind == approval::CardGate::Kind::TooEarly) {
      return fail_wait("tooEarly", "be.api.mcp.tooEarly", gate.wait_ms);
    }
    if (over) return fail_key("readTotalOver", "be.api.mcp.readLimit");
    // Without an agent service there is no ticket, which ends in the "expired" answer below.
    // Nothing but an approved ticket gets past these two tests.
    const auto ticket = agent_service ? agent_service->guard->ticket_state(check_id) : std::nullopt;
    using orv_guard::ticket::TicketState;
    if (ticket == TicketState::Pending || ticket == TicketState::Denied) {
      return fail_key("guardNotResolved", "be.api.mcp.guardPending");
    }
    if (ticket != TicketState::Approved) return fail_key("expired", "be.api.mcp.guardTicketExpired");
    // A proposal marked sensitive needs allowSensitive to be the boolean true; a missing field or
    // a string such as "true" counts as no.
    if (proposal.sensitive && !allow_sensitive) return fail_key("policy", "be.api.mcp.sensitiveNeedsTick");
    // The hashes are stored before the lock is released, so whoever sees the Approve decision sees
    // the hashes it was given for.
    card->approved_command_sha = command_sha;
    card->approved_script_sha = script_sha;
    card->decision = inbox::Decision::Approve;
  }
  decision_signal();
  return ipc::ok();
}

// Replaces the command on a run_command card. The new command goes through argument checks,
// preparation and a fresh guard check without the state lock, then is put on the card as an Edit
// decision. The method blocks until the waiting tool call has taken that decision and the card is
// open again, and answers with the card's document.
Json McpService::decide_edit(const Json& request) {
  const std::string request_id = text_at(request, "requestId");
  const std::string command = text_at(request, "command");
  const auto agent_service = agent();
  ex::Proposal earlier;
  std::string label;
  std::string connection_id;
  {
    auto held = lock();
    inbox::Card* card = state_.inbox.find(request_id);
    if (!card) return fail_key("unknown", "be.api.mcp.requestGone");
    if (!card->proposal || card->proposal->tool != "run_command") {
      return fail_key("unknown", "be.api.mcp.cardNotEditable");
    }
    if (card->decision) return fail_key("unknown", "be.api.mcp.requestGone");
    earlier = *card->proposal;
    connection_id = card->connection_id;
    const auto client = registry_->get(card->client_id);
    label = (client ? client->display_name : std::string()) + " " + host::short_id(card->client_id);
  }
  if (!agent_service) return fail_key("internal", "be.api.mcp.cardEditFailed");

  // Starts from the earlier arguments, so whatever the user did not change is carried over.
  Json args = earlier.args.is_object() ? earlier.args : Json::object();
  args["command"] = command;
  // Null removes the working directory and a non-empty string replaces it. An empty string,
  // another type or a missing key keeps the earlier one.
  if (request.is_object() && request.contains("cwd")) {
    const Json& cwd = request["cwd"];
    if (cwd.is_null()) {
      args.erase("cwd");
    } else if (cwd.is_string() && !cwd.get<std::string>().empty()) {
      args["cwd"] = cwd;
    }
  }
  const auto specs = ex::external_specs();
  if (auto checked = ai::agent::prepare::check_call(specs, "run_command", args); !checked) {
    return ipc::fail("policy", checked.error().text);
  }
  const Json policy = policy_info();
  ai::agent::prepare::PrepareContext context;
  {
    auto held = lock();
    auto conn = state_.conns.find(connection_id);
    // If the connection has ended in the meantime, the language falls back to Korean.
    context.lang = conn == state_.conns.end() ? orv_ai::Lang::ko() : orv_ai::Lang::from_code(conn->second.lang);
  }
  if (auto it = policy.find("extraSensitivePaths"); it != policy.end() && it->is_array()) {
    for (const Json& v : *it) {
      if (v.is_string()) context.extra_patterns.push_back(v.get<std::string>());
    }
  }
  if (auto it = policy.find("denySensitivePaths"); it != policy.end() && it->is_boolean()) {
    context.deny_sensitive = it->get<bool>();
  }
  auto prepared = ai::agent::prepare::prepare_command("run_command", args, context);
  if (!prepared) return ipc::fail("policy", prepared.error().text);

  guard::GuardDecision decision = agent_service->guard->check(
      host::guard_request(earlier.server, prepared->command, label, connection_id, earlier.tool_call_id));
  if (decision.verdict.action == orv_guard::model::Action::Block) {
    // A blocked command never reaches the card, so its check is discarded here. The user sees the
    // first hit's message if it has one, otherwise a general sentence.
    agent_service->guard->discard(decision.check_id);
    if (!decision.verdict.hits.empty()) {
      const auto& message = decision.verdict.hits.front().message;
      if (message && !message->empty()) return ipc::fail("policy", *message);
    }
    return fail_key("policy", "be.api.mcp.guardBlocked");
  }

  ex::Proposal replacement = earlier;
  replacement.command = prepared->command;
  replacement.script = prepared->script;
  replacement.command_sha256 = orv_ai::context::sha256_hex(prepared->command);
  // Without a separate script the command is hashed in its place, so both hashes are then equal.
  // approve compares against these values.
  replacement.script_sha256 = orv_ai::context::sha256_hex(prepared->script ? *prepared->script : prepared->command);
  replacement.guard = decision;
  replacement.args = args;
  replacement.path = prepared->path;
  replacement.sensitive = prepared->sensitive;
  replacement.sensitive_allowable = prepared->sensitive_allowable;
  // Keeps the command from before the first edit: after A is edited to B and then to C, this still
  // holds A.
  replacement.original_command = earlier.original_command ? earlier.original_command : earlier.command;
  const std::string new_check = decision.check_id;
  {
    auto held = lock();
    inbox::Card* card = state_.inbox.find(request_id);
    // The card may have been answered or removed during the guard check. The new check then
    // belongs to no card and is discarded, after the lock is released.
    if (!card || card->decision) {
      held.unlock();
      agent_service->guard->discard(new_check);
      return fail_key("unknown", "be.api.mcp.requestGone");
    }
    card->proposal = std::move(replacement);
    card->decision = inbox::Decision::Edit;
  }
  decision_signal();

  const auto deadline = std::chrono::steady_clock::now() + kEditWait;
  // The lock is taken anew in each round and released before the sleep, since the waiting tool
  // call needs it to take the decision off the card.
  for (;;) {
    {
      auto held = lock();
      inbox::Card* card = state_.inbox.find(request_id);
      if (!card) return fail_key("unknown", "be.api.mcp.requestClosed");
      // The check id matches as soon as the replacement is stored, so the cleared decision is the
      // real sign of progress. The id makes sure that the card still holds this edit and not a
      // later one.
      if (!card->decision && card->proposal && card->proposal->guard.check_id == new_check) {
        Json out = ipc::ok();
        out["proposal"] = card->document;
        return out;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail_key("internal", "be.api.mcp.cardEditFailed");
    std::this_thread::sleep_for(kEditPoll);
  }
}

// Lets a connection that has used up its read budget go on. The flag is also cleared on its open
// cards, so that they agree with the limits before the inbox is sent out.
Json McpService::continue_connection(const std::string& connection_id) {
  const std::uint64_t budget = read_budget_kb(policy_info());
  auto held = lock();
  if (!state_.conns.contains(connection_id)) return fail_key("unknown", "be.api.mcp.connectionEnded");
  state_.limits.continue_connection(connection_id, budget);
  for (auto& card : state_.inbox.cards) {
    if (card.connection_id != connection_id || !card.document.contains("flags")) continue;
    card.document["flags"]["readTotalOver"] = false;
  }
  emit_inbox(state_);
  return ipc::ok();
}

}  // namespace orv_api::mcp
