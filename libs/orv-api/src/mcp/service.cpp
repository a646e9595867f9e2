/*
 * Runs the service behind the app's MCP access: it reports status, applies settings and policy,
 * starts pairings, lists a client's tools, and sends events and audit records. Settings and policy
 * are read again for each question, and block folds them into the one reason that keeps MCP off.
 * Connections, inbox and counters live in state_ under one lock; helpers taking a State& rely on
 * the caller to hold it, whereas status takes it itself and must run without it. Threads waiting
 * for a decision sleep on a counter that decision_signal advances.
 */
#include "orv_api/mcp/service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "orv_ai/lang.hpp"
#include "orv_api/mcp/backend.hpp"
#include "orv_api/mcp/paths.hpp"
#include "orv_api/notifier.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/identity.hpp"
#include "orv_mcp/tools.hpp"
#include "orv_policy/ai.hpp"
#include "orv_policy/manager.hpp"

namespace orv_api::mcp {
namespace {

namespace be = orv_mcp::backend;
using orv_core::audit::Level;

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// is_true and is_false are not opposites: a missing or non-boolean value fails both. Callers pick
// one to choose the default, is_false for "on unless switched off" and is_true for "off unless
// switched on".
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }
bool is_false(const Json* v) { return v && v->is_boolean() && !v->get<bool>(); }

std::string render(std::string_view key) { return orv_i18n::Msg(key).render(); }

// "claude-code", "codex" and "gemini" stand for themselves, the rest for "other".
std::string kind_word(std::string_view kind) {
  if (kind == "claude-code" || kind == "codex" || kind == "gemini") return std::string(kind);
  return "other";
}

std::string cut(std::string_view text, std::size_t chars) {
  return std::string(orv_core::utf8::first_chars(text, chars));
}

// A whole number of the policy view, signed or not as the JSON value holds
// it; 0 for anything else.
std::uint32_t policy_number(const Json& policy, const char* key) {
  const Json* v = member(policy, key);
  if (!v || !v->is_number_integer()) return 0;
  const std::int64_t n = v->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(n, 0xFFFF'FFFF));
}

}  // namespace

// The first status is stored without being emitted, so emit_state stays silent until something
// differs from the state at creation.
std::shared_ptr<McpService> McpService::create(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh) {
  std::shared_ptr<McpService> service(new McpService(std::move(core), std::move(ssh)));
  Json first = service->status();
  std::lock_guard lock(service->last_mu_);
  service->last_status_ = std::move(first);
  return service;
}

McpService::McpService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh)
    : core_(std::move(core)), ssh_(std::move(ssh)) {
  // The registry counts in seconds and reads the same clock as the service, so a fixed clock_
  // moves both. The callback captures this, so it may run only while the service exists.
  registry_ = registry::Registry::open(core_->data_dir,
                                       [this] { return static_cast<std::int64_t>(now_ms() / 1000); });
}

// Gives running calls no grace time, unlike shutdown, which allows them 500 ms.
McpService::~McpService() { calls_.shutdown(std::chrono::milliseconds(0)); }

// A nonzero clock_ replaces the system clock; zero means "not fixed". A system time before the
// epoch is clamped to 0 so that the unsigned result cannot wrap.
std::uint64_t McpService::now_ms() const {
  if (const std::uint64_t fixed = clock_.load(); fixed != 0) return fixed;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void McpService::set_notify_hook(NotifyHook hook) {
  std::lock_guard lock(hook_mu_);
  notify_hook_ = std::move(hook);
}

// ---- Events ------------------------------------------------------------------

void McpService::emit_ev(State& st, Json payload) {
  st.inbox.seq += 1;
  payload["seq"] = st.inbox.seq;
  core_->sink->emit("mcp:event", {std::move(payload)});
}

void McpService::notice(State& st, std::string_view kind, const std::optional<std::string>& client_id,
                        std::string message) {
  Json ev = Json::object();
  ev["type"] = "notice";
  ev["kind"] = kind;
  ev["message"] = std::move(message);
  if (client_id) ev["clientId"] = *client_id;
  emit_ev(st, std::move(ev));
}

void McpService::pair_closed(State& st, const std::string& pair_id, std::string_view reason) {
  // The inbox entry is cleared only if it still belongs to this pairing, so a late close cannot
  // remove a newer request. The event goes out either way.
  if (st.inbox.pairing && st.inbox.pairing->is_object()) {
    auto it = st.inbox.pairing->find("pairId");
    if (it != st.inbox.pairing->end() && *it == pair_id) st.inbox.pairing.reset();
  }
  Json ev = Json::object();
  ev["type"] = "pairClosed";
  ev["pairId"] = pair_id;
  ev["reason"] = reason;
  emit_ev(st, std::move(ev));
}

Json McpService::client_json(const State& st, const registry::Client& c) {
  const std::int64_t connections = std::count_if(
      st.conns.begin(), st.conns.end(), [&](const auto& entry) { return entry.second.client_id == c.client_id; });
  // The lookup supplies the expired and clock-rolled-back states, and it may change the registry's
  // client, which is why the rotation part below reads that client again.
  const registry::Lookup looked = registry_->lookup(c.client_id);
  const std::int64_t now = static_cast<std::int64_t>(now_ms() / 1000);
  const std::int64_t left = c.expires_at - now;

  Json flags = Json::object();
  flags["renamed"] = c.renamed;
  // Registry times are in seconds. A client last used 31 days ago is stale, but one that was never
  // used is not.
  flags["stale"] = c.last_used_at && now - *c.last_used_at > 30 * registry::kDay;
  flags["expiresSoon"] = left >= 0 && left < 7 * registry::kDay;
  flags["expired"] = left <= 0 || looked.state == registry::Lookup::State::Expired;
  flags["newLocation"] = st.new_location.contains(c.client_id);
  flags["clockRolledBack"] = looked.state == registry::Lookup::State::ClockRolledBack;
  if (auto cooling = st.limits.cooling_down_sec(c.client_id, now_ms())) flags["coolingDownSec"] = *cooling;

  Json out = Json::object();
  out["clientId"] = c.client_id;
  out["displayName"] = c.display_name;
  out["claimedKind"] = c.claimed_kind;
  out["claimedName"] = c.claimed_name;
  out["label"] = c.label;
  // The registry's seconds become milliseconds in the output: 1700 is sent as 1700000.
  out["createdAt"] = c.created_at * 1000;
  out["lastUsedAt"] = c.last_used_at ? Json(*c.last_used_at * 1000) : Json(nullptr);
  out["expiresAt"] = c.expires_at * 1000;
  out["scope"] = c.scope;
  out["connections"] = connections;
  auto calls = st.calls.find(c.client_id);
  out["requests"] = calls == st.calls.end() ? 0 : calls->second;
  out["flags"] = std::move(flags);
  // The lookup drops an overdue pending key, so read the client again.
  if (auto now_client = registry_->get(c.client_id); now_client && now_client->pending) {
    Json rotation = Json::object();
    rotation["state"] = "waiting";
    rotation["deadline"] = now_client->pending->deadline * 1000;
    out["rotation"] = std::move(rotation);
  }
  if (c.tab) {
    Json temporary = Json::object();
    temporary["tabId"] = *c.tab;
    out["temporary"] = std::move(temporary);
  }
  return out;
}

Json McpService::clients_for(const State& st) {
  Json out = Json::array();
  for (const auto& c : registry_->list()) out.push_back(client_json(st, c));
  return out;
}

void McpService::emit_inbox(State& st) {
  Json snapshot = st.inbox.snapshot();
  // emit_ev raises the counter before stamping the event, so the snapshot gets the next number in
  // advance. With seq at 41, snapshot and event both carry 42.
  snapshot["seq"] = st.inbox.seq + 1;
  Json ev = Json::object();
  ev["type"] = "inbox";
  ev["snapshot"] = std::move(snapshot);
  emit_ev(st, std::move(ev));
}

void McpService::emit_clients(State& st) {
  Json ev = Json::object();
  ev["type"] = "clients";
  ev["clients"] = clients_for(st);
  emit_ev(st, std::move(ev));
}

// Gathers the state shown to the user. It takes several locks one after another, never nested, so
// the parts may stem from slightly different moments. Do not call it with the state lock held,
// since it takes that lock itself.
Json McpService::status() {
  Json bridge = paths::bridge_status(orv_core::envvar::process_env);
  const std::optional<Block> blocked = block();
  const std::optional<std::string> listening_on = endpoint();
  std::size_t clients = 0;
  std::size_t connections = 0;
  std::size_t pending = 0;
  {
    auto held = lock();
    clients = registry_->count();
    connections = state_.conns.size();
    pending = state_.inbox.pending();
  }
  {
    std::lock_guard lock(source_mu_);
    if (bridge_source_) {
      // versionMatch is reported only when a bridge source is set. It stays false if the installed
      // copy is missing, is not a regular file or cannot be hashed.
      bool match = false;
      const auto copy = paths::bridge_copy_path(orv_core::envvar::process_env);
      struct stat st{};
      if (copy && ::stat(copy->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A known hash of the source saves reading that file; the installed copy is hashed on
        // every call, so replacing it shows in the next status.
        auto source = bridge_source_->sha256;
        if (!source) {
          if (auto hashed = orv_mcp::identity::hash_file(bridge_source_->path)) source = *hashed;
        }
        auto copied = orv_mcp::identity::hash_file(*copy);
        match = source && copied && *source == *copied;
      }
      bridge["versionMatch"] = match;
    }
  }
  {
    std::lock_guard lock(problem_mu_);
    if (bridge_problem_) {
      bridge["problem"] = bridge_problem_->code;
      bridge["problemMessage"] = bridge_problem_->message;
    }
  }
  Json out = Json::object();
  out["enabled"] = user_enabled();
  out["listening"] = listening_on.has_value();
  out["endpoint"] = listening_on ? Json(*listening_on) : Json(nullptr);
  out["bridge"] = std::move(bridge);
  out["clients"] = clients;
  out["connections"] = connections;
  out["pending"] = pending;
  out["stopAllLatched"] = latched();
  out["noticeNeeded"] = !notice_seen(ai_settings());
  out["policy"] = policy_info();
  // A block outranks a listen failure: the failure is reported only when nothing else keeps MCP
  // off.
  if (blocked) {
    out["reason"] = blocked->reason;
    out["message"] = blocked->message;
  } else {
    std::lock_guard lock(failure_mu_);
    if (listen_failure_) {
      out["reason"] = listen_failure_->code;
      out["message"] = listen_failure_->message;
    }
  }
  return out;
}

// Sends the status only if it differs from the last one, so callers may call it freely after any
// change. The status is built before last_mu_ is taken and sent after it is released.
void McpService::emit_state() {
  Json now = status();
  {
    std::lock_guard lock(last_mu_);
    if (last_status_ && *last_status_ == now) return;
    last_status_ = now;
  }
  core_->sink->emit("mcp:state", {std::move(now)});
}

// ---- Settings and policy -------------------------------------------------------

Json McpService::ai_settings() const {
  // Settings that fail to load, or that hold no AI object, read as an empty object. MCP then
  // counts as disabled, because it needs an explicit true.
  auto loaded = core_->settings.load();
  if (!loaded || !loaded->ai || !loaded->ai->is_object()) return Json::object();
  return std::move(*loaded->ai);
}

Json McpService::mcp_settings() const {
  const Json ai = ai_settings();
  const Json* mcp = member(ai, "mcp");
  return mcp && mcp->is_object() ? *mcp : Json::object();
}

bool McpService::user_enabled() const {
  const Json mcp = mcp_settings();
  return is_true(member(mcp, "enabled"));
}

Json McpService::policy_info() const {
  // With no policy in force, or no AI rules in it, the view is the defaults.
  orv_policy::ai::McpPolicy rules;
  if (core_->policy) rules = core_->policy->ai_rules().mcp.value_or(orv_policy::ai::McpPolicy{});
  return rules.info().to_json();
}

std::optional<Block> McpService::block() const { return block(policy_info()); }

// Returns the first reason that applies, in the order policy, AI off, MCP disabled, stop-all; no
// value means MCP may run. pair_start compares the "policy" code by its text, so renaming it would
// change which refusal the client gets.
std::optional<Block> McpService::block(const Json& policy) const {
  if (is_false(member(policy, "enabled"))) {
    const std::string what = render("be.api.mcp.whatMcp");
    return Block{"policy", orv_i18n::Msg("be.api.mcp.policyForbidsWhat").arg("what", what).render()};
  }
  const Json ai = ai_settings();
  // A missing "enabled" leaves AI on, but the MCP switch below must be present and true.
  if (is_false(member(ai, "enabled"))) return Block{"aiOff", render("be.api.mcp.aiOffMcpOff")};
  const Json* mcp = member(ai, "mcp");
  if (!mcp || !is_true(member(*mcp, "enabled"))) return Block{"disabled", render("be.api.mcp.disabled")};
  if (latched()) return Block{"stopAll", render("be.api.mcp.stopAllLong")};
  return std::nullopt;
}

// Without a valid allowedClients list nobody is allowed. An unfamiliar kind is checked as "other",
// so the list must hold that word to admit it.
bool McpService::client_allowed_by_policy(std::string_view kind) const {
  const Json policy = policy_info();
  const Json* allowed = member(policy, "allowedClients");
  if (!allowed || !allowed->is_array()) return false;
  const std::string word = kind_word(kind);
  return std::any_of(allowed->begin(), allowed->end(), [&](const Json& v) { return v == word; });
}

std::size_t McpService::max_clients() const {
  const std::uint32_t limit = policy_number(policy_info(), "maxClients");
  // The result is always 1 to 8: a missing, zero or negative limit gives 1, and 20 gives 8.
  return limit == 0 ? 1 : std::min<std::size_t>(limit, 8);
}

// ---- Records and notifications -------------------------------------------------

void McpService::audit(Level level, std::string_view event, Json detail) const {
  core_->audit->log(level, event, orv_core::audit::detail(std::move(detail)));
}

void McpService::os_notify(std::string_view title, std::string_view body, std::string_view tag) {
  // The user's setting counts as on when absent, while the policy must say true explicitly.
  if (is_false(member(mcp_settings(), "notify"))) return;
  if (!is_true(member(policy_info(), "notify"))) return;
  {
    // The hook runs with hook_mu_ held, so set_notify_hook on another thread waits until it
    // returns. With a hook set, the built-in notifier is not used.
    std::lock_guard lock(hook_mu_);
    if (notify_hook_) {
      notify_hook_(title, body, tag);
      return;
    }
  }
  if (tag == "mcp-card" || tag == "mcp-pair") notifier::notify_pending_approval(*notifier::get());
}

// Limits audit records to one per reason word in five minutes and carries the silent failures
// over. The first failure is logged with count 1; after four more inside the window, the next one
// past it is logged with count 5.
void McpService::auth_fail_audit(std::string_view word) {
  constexpr std::uint64_t kQuietMs = 300'000;
  const std::uint64_t now = now_ms();
  std::uint64_t count = 0;
  {
    auto held = lock();
    auto& [last, since] = state_.auth_fail[std::string(word)];
    since += 1;
    if (last != 0 && now - last < kQuietMs) return;
    count = since;
    // Zero marks a word that was never logged, so a clock reading of 0 is stored as 1.
    last = now == 0 ? 1 : now;
    since = 0;
  }
  Json detail = Json::object();
  detail["reason"] = word;
  detail["count"] = count;
  audit(Level::Warn, "mcp.auth.fail", std::move(detail));
}

// ---- What the back end asks --------------------------------------------------------

be::PairStart McpService::pair_start(const be::Hello& hello, const be::PeerInfo& peer) {
  const std::uint64_t now = now_ms();
  auto refuse = [&](be::PairRefusal refusal) -> be::PairStart {
    Json detail = Json::object();
    detail["reason"] = be::word(refusal);
    audit(Level::Info, "mcp.pair.refused", std::move(detail));
    return refusal;
  };
  if (auto blocked = block()) {
    return refuse(blocked->reason == "policy" ? be::PairRefusal::Policy : be::PairRefusal::Disabled);
  }
  const std::string kind = kind_word(hello.claimed.kind);
  if (!client_allowed_by_policy(kind)) return refuse(be::PairRefusal::Policy);

  const auto clients = registry_->list();
  // Pairing again under the label of a client not tied to a tab replaces it, so it is let through
  // even at the limit. Tab clients are never replaced this way, yet they count towards the limit.
  const bool replaces = std::any_of(clients.begin(), clients.end(),
                                    [&](const registry::Client& c) { return c.label == hello.label && !c.tab; });
  if (!replaces && clients.size() >= max_clients()) {
    Json rule = Json::object();
    rule["rule"] = "maxClients";
    audit(Level::Info, "mcp.blocked", std::move(rule));
    return refuse(be::PairRefusal::MaxClients);
  }

  pairing::Request request;
  request.pair_id = pairing::new_pair_id();
  request.label = hello.label;
  request.claimed_kind = kind;
  // The name and versions are the client's own claims, so their length is capped before they are
  // shown or logged.
  request.claimed_name = cut(hello.claimed.name, 60);
  request.claimed_version = cut(hello.claimed.version, 40);
  request.bridge_version = cut(hello.bridge_version, 40);
  request.exe = peer.image;
  request.parent_exe = peer.parent_image;
  request.pid = peer.pid;
  request.replaces_existing = replaces;
  orv_core::SecretString code = pairing::new_code();
  // Must be filled before request and code are moved into the pairing call below.
  be::PairStarted started{request.pair_id, std::string(code.view()), 120};
  {
    auto held = lock();
    auto made = state_.pairing.request(now, std::move(request), std::move(code));
    if (auto* refused = std::get_if<pairing::Refused>(&made)) {
      // Released first so that the refusal is audited without the state lock.
      held.unlock();
      return refuse(refused->rate ? be::PairRefusal::Rate : be::PairRefusal::InProgress);
    }
    Json shown = backend::pair_json(std::get<pairing::Request>(made));
    // The inbox is updated under the same lock as the event, so a snapshot numbered after this
    // event already contains the request.
    state_.inbox.pairing = shown;
    Json ev = Json::object();
    ev["type"] = "pair";
    ev["request"] = std::move(shown);
    emit_ev(state_, std::move(ev));
  }
  Json process = Json::object();
  process["exe"] = peer.image;
  process["pid"] = peer.pid;
  Json detail = Json::object();
  detail["pairId"] = started.pair_id;
  detail["claimedName"] = cut(hello.claimed.name, 60);
  detail["bridgeVersion"] = cut(hello.bridge_version, 40);
  detail["process"] = std::move(process);
  audit(Level::Info, "mcp.pair.request", std::move(detail));
  os_notify("Varnhelm", render("be.api.mcp.pairRequested"), "mcp-pair");
  // Has to follow the locked block, because status takes the state lock again.
  emit_state();
  return started;
}

// A known client always gets list_servers, and an unknown one gets nothing. Running commands and
// reading the screen need both the client's scope and the policy; the read tools need the scope
// alone.
std::vector<be::ToolDef> McpService::tools_for(const std::string& client_id) {
  const auto client = registry_->get(client_id);
  if (!client) return {};
  const scope::Scope s = scope::Scope::from_json(client->scope);
  std::vector<be::ToolDef> out{{"list_servers"}};
  if (s.read) {
    for (const char* name : {"system_facts", "list_dir", "read_file", "search_text"}) out.push_back({name});
  }
  // Asked on every call: a scope without these groups needs no policy view.
  if (!s.run && !s.screen) return out;
  const Json policy = policy_info();
  if (s.run && is_true(member(policy, "allowWrite"))) out.push_back({"run_command"});
  if (s.screen && is_true(member(policy, "allowTerminalContext"))) out.push_back({"get_session_output"});
  return out;
}

void McpService::decision_signal() {
  {
    // The count changes under wake_mu_ so that a waiter cannot test the old value and then fall
    // asleep after the notification has passed.
    std::lock_guard held(wake_mu_);
    decisions_.fetch_add(1);
  }
  wake_cv_.notify_all();
}

// Pass the count read before looking at the decision: if it has moved since, this returns at once.
// Nothing tells a change from a timeout, so the caller must look again.
void McpService::wait_decision_change(std::uint32_t seen, std::chrono::milliseconds most) {
  std::unique_lock held(wake_mu_);
  wake_cv_.wait_for(held, most, [&] { return decisions_.load() != seen; });
}

// Held weakly, so this service does not keep the agent service alive; agent() returns null once it
// is gone.
void McpService::set_agent(std::weak_ptr<ai::agent::AgentService> agent) {
  std::lock_guard held(agent_mu_);
  agent_ = std::move(agent);
}

std::shared_ptr<ai::agent::AgentService> McpService::agent() const {
  std::lock_guard held(agent_mu_);
  return agent_.lock();
}

void McpService::shutdown() {
  stop_listener("appClosing");
  note_policy_off(false);
  {
    auto held = lock();
    for (auto& [id, conn] : state_.conns) {
      // A reason set earlier is kept. The reasons are in place before decision_signal, so woken
      // waiters find them, and running calls then get up to 500 ms.
      if (!conn.end_reason) conn.end_reason = "appClosing";
    }
  }
  decision_signal();
  calls_.shutdown(std::chrono::milliseconds(500));
}

}  // namespace orv_api::mcp
