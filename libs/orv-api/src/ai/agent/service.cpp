/*
 * Runs the AI agent's service side: it decides whether a run may start, launches it on its own
 * thread, and answers the window's channel calls about it. A request enters through call() and
 * dispatch(); start() passes it through the policy, setting, profile and server gates before
 * launch() lists, journals and starts the run. Events leave through the Outbox, whose single
 * thread delivers them in order. Settings and policy are read afresh for each decision. The run
 * list, each run's state, the journal file and the last sent state have separate mutexes, and runs
 * are stopped from a copy of the list.
 */
#include "orv_api/ai/agent/service.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "orv_ai/context.hpp"
#include "orv_ai/netrules.hpp"
#include "orv_api/ai/agent/api.hpp"
#include "orv_api/ai/agent/ports.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::ai::agent {

using orv_core::audit::Level;
using run::Run;

namespace {

std::string rendered(std::string_view key) { return orv_i18n::Msg(key).render(); }

// The result points into obj, so a caller must keep that Json in a named variable for as long as
// it uses the pointer. A missing key and an obj that is no object both give null.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A value of another type counts as absent, so malformed requests and settings fall back to the
// caller's default instead of throwing.
std::optional<std::string> text_of(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// A non-negative whole JSON number.
std::optional<std::uint64_t> whole(const Json* v) {
  if (!v) return std::nullopt;
  // The unsigned form is tested first because is_number_integer() is true for it too, and values
  // above the signed 64-bit range would not survive the read below.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// The match is exact and case-sensitive. An environment outside these four names is graded
// "unset", though server_block() still compares the raw text with the policy's list.
std::string grade_of(const Json* entry) {
  if (!entry) return "unset";
  auto env = text_of(*entry, "environment");
  if (env && (*env == "prod" || *env == "stage" || *env == "dev" || *env == "test")) return *env;
  return "unset";
}

// sessionId is present only when one particular tab caused the refusal; a refusal of the whole
// request leaves the key out.
Json refusal_reply(const Refusal& r, std::optional<std::string_view> session) {
  Json error = Json::object();
  error["rule"] = r.rule;
  error["message"] = r.message;
  if (session) error["sessionId"] = std::string(*session);
  return Json{{"ok", false}, {"error", std::move(error)}};
}

}  // namespace

// ---- Outbox --------------------------------------------------------------------

Outbox::Outbox(std::function<void(Item&)> deliver) : deliver_(std::move(deliver)) {
  // The thread starts in the body, not in the initialiser list, because loop() uses the mutex,
  // queue and flags at once and they must all be constructed by then.
  thread_ = std::thread([this] { loop(); });
}

Outbox::~Outbox() { stop(); }

// Never waits for a delivery, since loop() drops the lock while it delivers. One condition
// variable serves both loop() and drain(), so notify_all is needed: notify_one could wake only a
// drain() caller and leave the item lying.
void Outbox::push(Item item) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(item));
  }
  cv_.notify_all();
}

void Outbox::drain() {
  std::unique_lock lock(mu_);
  // An empty queue is not enough, because the item being delivered has already been taken off it;
  // busy_ covers that gap. ended_ releases callers once the thread is gone, when later pushes
  // would otherwise keep the queue filled and the wait endless.
  cv_.wait(lock, [&] { return (queue_.empty() && !busy_) || ended_; });
}

// What is already queued is still delivered, because loop() looks at stopping_ only once the queue
// is empty. The join then waits for that last delivery.
void Outbox::stop() {
  {
    std::lock_guard lock(mu_);
    // Makes an explicit stop() followed by the destructor harmless: only the first call joins the
    // thread.
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Outbox::loop() {
  pthread_setname_np(pthread_self(), "agent-events");
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) {
      // What is pushed from now on is never delivered: nobody waits for it.
      ended_ = true;
      cv_.notify_all();
      return;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Delivery runs without the lock, so the callback may itself push, and other threads are not
    // held up by a slow receiver. busy_ was set before the unlock so that drain() cannot slip
    // through in between.
    lock.unlock();
    deliver_(item);
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

// ---- Construction ----------------------------------------------------------------

AgentService::AgentService(Private, std::shared_ptr<AiService> ai_service, std::shared_ptr<ssh::SshService> ssh_service,
                           std::shared_ptr<guard::GuardService> guard_service)
    : ai(std::move(ai_service)),
      core(ai->core()),
      ssh(std::move(ssh_service)),
      guard(std::move(guard_service)),
      outbox_([this](Outbox::Item& item) {
        // The hook must come before the next step, which moves the payload away. An item with a
        // window goes to that window alone, one without goes out through the general emit.
        if (item.hook_kind) {
          if (const auto* hook = card_hook_.get()) (*hook)(*item.hook_kind, item.payload);
        }
        std::vector<Json> args{std::move(item.payload)};
        if (item.window) {
          core->sink->emit_to(*item.window, item.event, std::move(args));
        } else {
          core->sink->emit(item.event, std::move(args));
        }
      }) {}

// The outbox thread calls back into card_hook_ and core through this, so it has to be finished
// before any member is destroyed.
AgentService::~AgentService() { outbox_.stop(); }

std::shared_ptr<AgentService> AgentService::create(std::shared_ptr<AiService> ai_service,
                                                   std::shared_ptr<ssh::SshService> ssh_service,
                                                   std::shared_ptr<guard::GuardService> guard_service) {
  // The object has to be owned by a shared_ptr, because start() hands shared_from_this() to each
  // run.
  auto service = std::make_shared<AgentService>(Private{}, std::move(ai_service), std::move(ssh_service),
                                                std::move(guard_service));
  {
    // An entry is written when a run launches and removed when it ends, so whatever is found here
    // belongs to runs whose end was never recorded, for example because the process died. Each is
    // put in the audit log once, then the journal is cleared.
    std::lock_guard lock(service->journal_mu_);
    auto list = service->journal_read();
    if (!list.empty()) {
      for (const auto& entry : list) {
        auto run_id = text_of(entry, "runId");
        if (!run_id) continue;
        const Json* started = member(entry, "startedAt");
        Json detail = Json::object();
        detail["runId"] = *run_id;
        detail["startedAt"] = started ? *started : Json(nullptr);
        detail["reason"] = "noEnd";
        service->core->audit->log(Level::Warn, "agent.run.orphan", orv_core::audit::detail(std::move(detail)));
      }
      service->journal_write({});
    }
  }
  {
    // Taken as the baseline for emit_state(), so the first event goes out only when something
    // differs from the state at startup. status() takes other locks, so it runs before this one is
    // held.
    auto first = service->status();
    std::lock_guard lock(service->last_state_mu_);
    service->last_state_ = std::move(first);
  }
  // A profile made default, changed or tested changes what Start does.
  service->ai->follow_state([weak = std::weak_ptr<AgentService>(service)] {
    // The weak pointer keeps this subscription from holding the service alive; after the service
    // is gone the callback does nothing.
    if (auto agent = weak.lock()) agent->emit_state();
  });
  return service;
}

// Null as long as slots_ holds nothing, so callers have to test the result.
std::shared_ptr<slots::ConnSlots> AgentService::slots() const {
  const auto* held = slots_.get();
  return held ? *held : nullptr;
}

std::shared_ptr<Run> AgentService::run_of(std::string_view run_id) const {
  std::lock_guard lock(runs_mu_);
  for (const auto& r : runs_) {
    if (r->id == run_id) return r;
  }
  return nullptr;
}

// Lets callers stop or inspect runs without holding runs_mu_, which run_ended() and status() also
// take. The shared pointers keep the copied runs alive even if the list drops them meanwhile.
std::vector<std::shared_ptr<Run>> AgentService::runs_copy() const {
  std::lock_guard lock(runs_mu_);
  return runs_;
}

// ---- Settings and limits ------------------------------------------------------------

Json AgentService::agent_settings() const {
  // A missing or malformed section reads as an empty object, so each lookup on it falls through to
  // its own default.
  Json section = ai->ai_settings();
  const Json* agent = member(section, "agent");
  return agent && agent->is_object() ? *agent : Json::object();
}

// Absent or not a boolean means allowed. status() combines this with the policy's own switch, and
// both have to agree.
bool AgentService::allow_session_approval_setting() const {
  const Json settings = agent_settings();
  const Json* v = member(settings, "sessionApproval");
  return v && v->is_boolean() ? v->get<bool>() : true;
}

Limits AgentService::limits() const {
  const Json settings = agent_settings();
  // Without an agent section in the policy, a default-constructed AgentPolicy supplies the caps.
  const auto caps = core->policy->ai_rules().agent.value_or(orv_policy::ai::AgentPolicy{}).info();
  Limits d;
  // The cap applies to the fallback as well as to the setting. With a cap of 50, a setting of 80
  // gives 50, a setting of 20 gives 20, and a missing, negative or fractional setting gives the
  // default or 50, whichever is smaller.
  auto pick = [&](const char* key, std::uint64_t fallback, std::uint64_t cap) {
    return std::min(whole(member(settings, key)).value_or(fallback), cap);
  };
  Limits out;
  out.max_steps = pick("maxSteps", d.max_steps, caps.max_steps);
  out.max_minutes = pick("maxMinutes", d.max_minutes, caps.max_minutes);
  out.usage_limit = pick("usageLimit", d.usage_limit, caps.usage_limit);
  out.command_timeout_sec = pick("commandTimeoutSec", d.command_timeout_sec, caps.command_timeout_sec);
  out.output_limit_kb = pick("outputLimitKb", d.output_limit_kb, caps.output_limit_kb);
  out.max_servers = pick("maxServers", d.max_servers, caps.max_servers);
  return out;
}

// ---- Gates ------------------------------------------------------------------------

std::optional<Refusal> AgentService::global_block() const {
  // The first block found is the one reported, so the order is a ranking: policy for the
  // assistant, policy for the agent, the user's own switches, and last the stop-all latch.
  const auto rules = core->policy->ai_rules();
  const auto agent = rules.agent.value_or(orv_policy::ai::AgentPolicy{}).info();
  auto policy_refusal = [&](std::string_view what_key) {
    const std::string what = rendered(what_key);
    if (auto m = ai->policy_message()) {
      return Refusal{"policy", orv_i18n::Msg("be.api.ai.agent.policyDeniedWith").arg("what", what).arg("m", *m).render()};
    }
    return Refusal{"policy", orv_i18n::Msg("be.api.ai.agent.policyDenied").arg("what", what).render()};
  };
  // enabled is optional, and only an explicit false blocks; a policy that does not mention it lets
  // the assistant run.
  if (rules.enabled == false) return policy_refusal("be.api.ai.agent.whatAssistant");
  if (!agent.enabled) return policy_refusal("be.api.ai.agent.whatAgent");
  const Json settings = agent_settings();
  const Json* on = member(settings, "enabled");
  // Unlike allowWrite and sessionApproval, the agent's enabled setting must be present and true. A
  // missing or mistyped value leaves the agent off.
  if (!ai->user_enabled() || !(on && on->is_boolean() && on->get<bool>())) {
    return Refusal{"disabled", rendered("be.api.ai.agent.disabled")};
  }
  if (latch_.load()) return Refusal{"stopAll", rendered("be.api.ai.agent.stopAllLatched")};
  return std::nullopt;
}

std::optional<Refusal> AgentService::server_block(const orv_ssh::session::SshConnection* conn, const Json& entry) const {
  // The null test has to come first, as the checks after it ask the connection itself. Callers may
  // pass the raw pointer of a session that has no connection.
  if (conn == nullptr || conn->is_closed()) return Refusal{"notConnected", rendered("be.api.ai.agent.notConnected")};
  if (conn->is_windows_host()) return Refusal{"windowsHost", rendered("be.api.ai.agent.windowsHost")};
  if (conn->exec_refused()) return Refusal{"execRefused", rendered("be.api.ai.agent.execRefused")};
  const auto rules = core->policy->ai_rules();
  if (auto refused = AiService::server_block(entry, rules)) {
    // The general AI rule is reduced to two names here: "environment" is kept and anything else
    // becomes "serverBlocked". start() later tells the names apart.
    return Refusal{refused->rule == "environment" ? "environment" : "serverBlocked", refused->message};
  }
  // The agent's own environment list comes on top of the general server rules. A server with no
  // environment, or an empty one, is not measured against it.
  if (auto env = text_of(entry, "environment"); env && !env->empty()) {
    const auto agent = rules.agent.value_or(orv_policy::ai::AgentPolicy{}).info();
    if (std::find(agent.blocked_environments.begin(), agent.blocked_environments.end(), *env) !=
        agent.blocked_environments.end()) {
      return Refusal{"environment", rendered("be.api.ai.agent.environmentBlocked")};
    }
  }
  return std::nullopt;
}

// The policy can only take writing away. When it permits writing, the user's setting decides, and
// an absent or mistyped setting counts as yes.
bool AgentService::allow_write() const {
  const auto agent = core->policy->ai_rules().agent.value_or(orv_policy::ai::AgentPolicy{}).info();
  if (!agent.allow_write) return false;
  const Json settings = agent_settings();
  const Json* v = member(settings, "allowWrite");
  return v && v->is_boolean() ? v->get<bool>() : true;
}

std::vector<std::string> AgentService::extra_sensitive() const {
  const auto agent = core->policy->ai_rules().agent.value_or(orv_policy::ai::AgentPolicy{}).info();
  return {agent.extra_sensitive_paths.begin(), agent.extra_sensitive_paths.end()};
}

void AgentService::stop_forbidden() {
  // One policy snapshot serves the whole pass, so each run is judged by the same rules even if the
  // policy is reloaded meanwhile.
  const auto rules = core->policy->ai_rules();
  const auto agent = rules.agent.value_or(orv_policy::ai::AgentPolicy{}).info();
  const bool allowed = rules.enabled != false && agent.enabled;
  for (const auto& r : runs_copy()) {
    if (r->is_ended()) continue;
    // A policy that no longer lets the agent write stops every run that may.
    bool forbidden = !allowed || (!agent.allow_write && !r->read_only);
    if (!forbidden) {
      // Only the ids are copied under the run's lock. The lookups below go to the server store and
      // to ssh, and doing them after the release avoids holding st_mu while taking those locks.
      std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
      {
        std::lock_guard lock(r->st_mu);
        for (const auto& s : r->st.servers) pairs.emplace_back(s.session_id, s.server_id);
      }
      for (const auto& [session, server_id] : pairs) {
        // The stored entry is preferred because it carries later edits, such as a changed
        // environment; the live session's entry serves unsaved or deleted servers. With neither
        // there is nothing to judge, and the server is passed over.
        std::optional<Json> entry;
        if (server_id) {
          auto store = core->servers.lock();
          if (const auto* found = store->get_server(*server_id)) entry = found->json();
        }
        if (!entry) {
          if (auto live = ssh->shared(session)) entry = live->entry;
        }
        if (!entry) continue;
        bool blocked = AiService::server_block(*entry, rules).has_value();
        if (auto env = text_of(*entry, "environment"); !blocked && env && !env->empty()) {
          blocked = std::find(agent.blocked_environments.begin(), agent.blocked_environments.end(), *env) !=
                    agent.blocked_environments.end();
        }
        if (blocked) {
          forbidden = true;
          break;
        }
      }
    }
    if (!forbidden) continue;
    {
      // The notice is emitted before the stop is requested, so that the reason precedes the ending
      // in the run's events.
      std::lock_guard lock(r->st_mu);
      r->emit(r->st, "notice",
              Json{{"notice", "policyChanged"}, {"message", rendered("be.api.ai.agent.noticePolicyChanged")}});
    }
    r->request_stop("policy");
  }
}

void AgentService::on_policy_reload() {
  // Runs are told to stop before the new state is worked out and sent.
  stop_forbidden();
  emit_state();
}

// Returns "native", "text" or nothing, and nothing means the profile cannot drive an agent, which
// start() refuses as toolsUnavailable. An explicit setting beats what is known of the provider,
// and that beats a stored probe result.
std::optional<std::string> AgentService::tool_mode(const profiles::ProfileData& profile) const {
  const bool fallback =
      core->policy->ai_rules().agent.value_or(orv_policy::ai::AgentPolicy{}).info().allow_text_fallback;
  std::string setting = "auto";
  for (const auto& stored : ai->stored_profiles()) {
    if (text_of(stored, "id") == profile.id) {
      if (auto v = text_of(stored, "agentTools")) setting = *v;
      break;
    }
  }
  // "native" is taken at its word, without a probe. "text" still needs the policy's text fallback.
  // Any other value, including the default "auto", goes on to the provider check.
  if (setting == "off") return std::nullopt;
  if (setting == "text") return fallback ? std::optional<std::string>("text") : std::nullopt;
  if (setting == "native") return "native";
  using orv_ai::ProviderKind;
  switch (profile.kind) {
    case ProviderKind::Anthropic:
    case ProviderKind::OpenAi:
    case ProviderKind::Gemini:
    case ProviderKind::AzureOpenAi:
      return "native";
    case ProviderKind::Bedrock: {
      // Families are searched for anywhere in the lowercased id, since Bedrock ids may carry a
      // region prefix: "eu.amazon.nova-lite" still contains "amazon.nova". A model outside the
      // list is not refused here but left to the probe result.
      std::string model = profile.model;
      std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return std::tolower(c); });
      for (std::string_view family : {"anthropic.claude", "amazon.nova", "mistral.mistral-large", "meta.llama3-1",
                                       "meta.llama3-2", "meta.llama3-3", "cohere.command-r"}) {
        if (model.find(family) != std::string::npos) return "native";
      }
      break;
    }
    case ProviderKind::OpenAiCompatible:
      break;
  }
  auto entry = probe_cache_entry(profile.id);
  // A probe vouches only for the model and address it was made with. After either is edited the
  // stored result no longer counts, and the profile has to be probed again.
  if (!entry || text_of(*entry, "model") != profile.model || text_of(*entry, "baseUrl") != profile.base_url) {
    return std::nullopt;
  }
  auto result = text_of(*entry, "result");
  if (result == "native") return "native";
  if (result == "text" && fallback) return "text";
  return std::nullopt;
}

std::optional<Json> AgentService::probe_cache_entry(const std::string& profile_id) const {
  Json section = ai->ai_settings();
  const Json* cache = member(section, "agentProbe");
  const Json* entry = cache ? member(*cache, profile_id.c_str()) : nullptr;
  if (entry && entry->is_object()) return *entry;
  return std::nullopt;
}

// ---- Start --------------------------------------------------------------------------

Json AgentService::start(std::string_view window, const Json& request) {
  // Each refusal in this method goes through here, so it is put in the audit log under its rule,
  // with the tab as target if one was at fault.
  auto refuse = [&](Refusal r, std::optional<std::string_view> session = std::nullopt) {
    core->audit->log(Level::Warn, "agent.blocked",
                     orv_core::audit::detail(Json{{"rule", r.rule},
                                                  {"target", session ? Json(std::string(*session)) : Json(nullptr)}}));
    return refusal_reply(r, session);
  };
  // A missing goal, or one that is not a string, becomes empty text and is turned down by the
  // length check, so it needs no error of its own.
  const std::string goal(orv_core::utf8::trim_white_space(text_of(request, "goal").value_or("")));
  std::vector<std::string> sessions;
  if (const Json* ids = member(request, "sessionIds"); ids && ids->is_array()) {
    for (const auto& v : *ids) {
      if (v.is_string()) sessions.push_back(v.get<std::string>());
    }
  }
  const Limits service_limits = limits();
  // Counted in characters, not bytes, so a goal in a non-Latin script gets the same room.
  // Surrounding white space was trimmed before and does not count.
  const std::size_t goal_chars = orv_core::utf8::count_chars(goal);
  if (goal_chars == 0 || goal_chars > 4000) {
    return refuse({"invalid", orv_i18n::Msg("be.api.ai.agent.goalLength").arg("max", 4000).render()});
  }
  // Each id is compared with those after it. For a, b, a the first pass already finds the repeat,
  // and one tab cannot enter a run under two aliases.
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (std::find(sessions.begin() + static_cast<std::ptrdiff_t>(i) + 1, sessions.end(), sessions[i]) !=
        sessions.end()) {
      return refuse({"invalid", rendered("be.api.ai.agent.sameTabTwice")});
    }
  }
  if (sessions.empty() || sessions.size() > service_limits.max_servers) {
    return refuse({"invalid",
                   orv_i18n::Msg("be.api.ai.agent.serverCount").arg("max", service_limits.max_servers).render()});
  }
  if (auto blocked = global_block()) return refuse(std::move(*blocked));
  const auto rules = core->policy->ai_rules();
  const auto profiles_list = ai->all_profiles(rules);
  // The choice falls to the requested profile, then the default one, then the only one there is.
  // An id that is given but unknown does not move on to the next choice; it ends in noProfile.
  std::optional<std::string> chosen = text_of(request, "profileId");
  if (chosen && chosen->empty()) chosen.reset();
  if (!chosen) chosen = ai->default_profile_id();
  if (!chosen && profiles_list.size() == 1) chosen = profiles_list.front().id;
  // Points into profiles_list, which therefore has to stay unchanged until the run's arguments are
  // filled in.
  const profiles::ProfileData* profile = nullptr;
  for (const auto& p : profiles_list) {
    if (chosen && p.id == *chosen) profile = &p;
  }
  if (!profile) return refuse({"noProfile", rendered("be.api.ai.agent.noProvider")});
  if (auto blocked = ai->policy_block(rules, *profile)) {
    const std::string rule = blocked->rule.value_or("");
    // Only these three rule names reach the caller as they are; an absent or different one is
    // reported as plain "policy".
    return refuse({rule == "model" || rule == "provider" || rule == "endpoint" ? rule : "policy", blocked->message});
  }
  if (agent_context_blocked(rules.allow_context.value_or("files"))) {
    return refuse({"context", rendered("be.api.ai.agent.contextLevelLow")});
  }
  for (const auto& session : sessions) {
    auto live = ssh->shared(session);
    if (!live) return refuse({"server", rendered("be.api.ai.agent.tabNotFound")}, session);
    if (auto blocked = server_block(live->conn.get(), live->entry.is_object() ? live->entry : Json::object())) {
      // Rules about the host type, exec and the environment keep their names, while the others are
      // merged: both "notConnected" and "serverBlocked" reach the caller as "server". The message
      // still says which it was.
      if (blocked->rule != "windowsHost" && blocked->rule != "execRefused" && blocked->rule != "environment") {
        blocked->rule = "server";
      }
      return refuse(std::move(*blocked), session);
    }
  }
  auto mode = tool_mode(*profile);
  if (!mode) return refuse({"toolsUnavailable", rendered("be.api.ai.agent.toolsUnverified")});
  std::vector<run::Srv> servers;
  std::vector<std::string> server_ids;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    auto live = ssh->shared(sessions[i]);
    if (!live) continue;
    const Json* entry = live->entry.is_object() ? &live->entry : nullptr;
    servers.push_back(make_srv(i, sessions[i], entry));
    if (servers.back().server_id) server_ids.push_back(*servers.back().server_id);
  }
  std::vector<orv_core::SecretString> secrets;
  ai->collect_vault_secrets(server_ids, secrets);
  // Keys are loaded before the model port and the run exist, so a failure here leaves nothing to
  // undo.
  if (auto keys = ai->load_secrets(*profile); !keys) return refuse({"noProfile", keys.error().message});
  auto port = std::make_shared<ports::HttpModel>(ai, *profile);
  Limits run_limits = service_limits;
  if (const Json* asked = member(request, "limits"); asked && asked->is_object()) {
    // A request may tighten a limit but not widen it. With 30 steps allowed, asking for 10 gives
    // 10, while 50, 0 or a value that is no whole number leaves 30. maxServers is not offered
    // here, because the tab count was already checked against the service limit.
    auto lower = [&](const char* key, std::uint64_t& field) {
      auto v = whole(member(*asked, key));
      if (v && *v != 0 && *v <= field) field = *v;
    };
    lower("maxSteps", run_limits.max_steps);
    lower("maxMinutes", run_limits.max_minutes);
    lower("usageLimit", run_limits.usage_limit);
    lower("commandTimeoutSec", run_limits.command_timeout_sec);
    lower("outputLimitKb", run_limits.output_limit_kb);
  }
  const Json* ro = member(request, "readOnly");
  // Either side can make the run read-only: the request by asking for it, or policy and settings
  // by forbidding writes. Asking for false does not lift that ban. stop_forbidden() later relies
  // on this flag to tell which runs may write.
  const bool read_only = (ro && ro->is_boolean() && ro->get<bool>()) || !allow_write();
  bool parallel_off = false;
  for (const auto& stored : ai->stored_profiles()) {
    if (text_of(stored, "id") == profile->id) {
      const Json* v = member(stored, "agentSendParallelOff");
      parallel_off = v && v->is_boolean() && v->get<bool>();
      break;
    }
  }
  run::RunArgs args;
  // The run works on a detached thread, so it needs its own hold on the service.
  args.service = shared_from_this();
  args.window = std::string(window);
  args.goal = goal;
  args.servers = std::move(servers);
  args.read_only = read_only;
  args.limits = run_limits;
  args.port = std::move(port);
  args.text_mode = *mode == "text";
  args.identity = {profile->id, std::string(orv_ai::kind_name(profile->kind)), profile->model,
                   orv_ai::netrules::endpoint_host(profile->endpoint())};
  args.secrets = std::move(secrets);
  args.parallel_off = parallel_off;
  args.lang = ai->prompt_lang();
  return launch(std::move(args), rules.require_preview.value_or(false), goal_chars);
}

Json AgentService::launch(run::RunArgs args, bool preview_notice, std::size_t goal_chars) {
  auto r = Run::create(std::move(args));
  {
    std::lock_guard lock(runs_mu_);
    // Listed before the thread starts, so that run_of(), stop_all() and shutdown() can find the
    // run from its first step.
    runs_.push_back(r);
  }
  // Written before any work is done: if the process dies from here on, the entry remains and
  // create() reports it at the next start.
  journal_add(r->id, r->started_at);
  {
    Json servers = Json::array();
    {
      std::lock_guard lock(r->st_mu);
      for (const auto& s : r->st.servers) {
        servers.push_back(Json{{"alias", s.alias},
                               {"serverId", s.server_id ? Json(*s.server_id) : Json(nullptr)},
                               {"grade", s.grade}});
      }
    }
    Json detail = Json::object();
    detail["profileId"] = r->identity.profile_id;
    detail["provider"] = r->identity.provider;
    detail["endpointHost"] = r->identity.endpoint_host;
    detail["model"] = r->identity.model;
    detail["toolMode"] = r->text_mode ? "text" : "native";
    detail["readOnly"] = r->read_only;
    detail["servers"] = std::move(servers);
    detail["limits"] = r->limits.to_json();
    detail["allowWrite"] = !r->read_only;
    // The audit record carries a hash and the length of the goal in place of its words, so two
    // runs with the same goal can be matched without the log holding the text.
    detail["goalSha256"] = orv_ai::context::sha256_hex(r->goal);
    detail["goalChars"] = goal_chars;
    r->audit(Level::Info, "agent.run.start", nullptr, std::move(detail));
  }
  {
    // Set before the thread exists, so that the first state and the preview notice come ahead of
    // whatever drive() emits.
    std::lock_guard lock(r->st_mu);
    r->set_state(r->st, "planning");
    if (preview_notice) {
      r->emit(r->st, "notice",
              Json{{"notice", "previewFirst"}, {"message", rendered("be.api.ai.agent.noticePreviewFirst")}});
    }
  }
  try {
    // The lambda holds its own shared pointer, so the run outlives its removal from the list for
    // as long as drive() is working.
    std::thread([r] {
      pthread_setname_np(pthread_self(), "agent-run");
      r->drive();
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws when the system cannot give another thread. The run is already listed and
    // journalled by then, so it has to be ended properly and not just dropped.
    r->finish_run("providerError", std::nullopt);
    return refusal_reply({"invalid", rendered("be.api.ai.agent.startFailed")}, std::nullopt);
  }
  return Json{{"ok", true}, {"runId", r->id}, {"snapshot", r->snapshot()}};
}

// ---- Status and servers -------------------------------------------------------------

Json AgentService::status() const {
  const auto rules = core->policy->ai_rules();
  const auto agent = rules.agent.value_or(orv_policy::ai::AgentPolicy{}).info();
  const std::string context = rules.allow_context.value_or("files");
  std::optional<profiles::ProfileData> profile;
  if (auto id = ai->default_profile_id()) {
    for (auto& p : ai->all_profiles(rules)) {
      if (p.id == *id) profile = std::move(p);
    }
  }
  std::size_t running = 0;
  {
    std::lock_guard lock(runs_mu_);
    for (const auto& r : runs_) running += r->is_ended() ? 0 : 1;
  }
  Json section = ai->ai_settings();
  // Stays true until a positive whole number is stored under notices.agent; the aiAgent:ackNotice
  // channel writes 1 there.
  bool notice_needed = true;
  if (const Json* notices = member(section, "notices"); notices && notices->is_object()) {
    const Json* a = member(*notices, "agent");
    if (a && (a->is_number_integer() || a->is_number_unsigned()) && a->get<std::int64_t>() > 0) notice_needed = false;
  }
  Json out = Json::object();
  // False until the last branch below, which is reached only when no block, missing profile or
  // context limit was found. The other branches fill in reason and message instead.
  out["available"] = false;
  out["running"] = running;
  out["stopAllLatched"] = latch_.load();
  out["limits"] = limits().to_json();
  out["allowWrite"] = allow_write();
  out["allowSessionApproval"] = agent.allow_session_approval && allow_session_approval_setting();
  out["allowTextFallback"] = agent.allow_text_fallback;
  out["denySensitivePaths"] = agent.deny_sensitive_paths;
  out["noticeNeeded"] = notice_needed;
  out["requirePreviewFirst"] = rules.require_preview.value_or(false);
  out["defaultProfileId"] = profile ? Json(profile->id) : Json(nullptr);
  std::optional<std::string> mode = profile ? tool_mode(*profile) : std::nullopt;
  out["toolMode"] = mode ? Json(*mode) : Json(nullptr);
  if (auto blocked = global_block_quiet()) {
    out["reason"] = blocked->rule;
    out["message"] = blocked->message;
  } else if (!profile) {
    out["reason"] = "noProfile";
    out["message"] = rendered("be.api.ai.agent.noProvider");
  } else if (agent_context_blocked(context)) {
    out["reason"] = "context";
    out["message"] = rendered("be.api.ai.agent.contextLevelLow");
  } else {
    out["available"] = true;
  }
  return out;
}

void AgentService::emit_state() {
  // Worked out before last_state_mu_ is taken, because status() locks runs_mu_ and reads the
  // settings.
  Json now = status();
  {
    std::lock_guard lock(last_state_mu_);
    // Callers may report any possible change without checking it themselves, since an unchanged
    // state is not sent again. This works because status() holds no clock or counter that would
    // differ on every call.
    if (last_state_ && *last_state_ == now) return;
    last_state_ = now;
  }
  send({std::nullopt, "aiAgent:state", std::move(now), std::nullopt});
}

run::Srv AgentService::make_srv(std::size_t position, std::string_view session_id, const Json* entry) const {
  run::Srv s;
  // Positions count from 0 and aliases from 1, so the first server is "s1".
  s.alias = "s" + std::to_string(position + 1);
  s.session_id = std::string(session_id);
  s.name = entry ? text_of(*entry, "name").value_or("") : "";
  s.grade = grade_of(entry);
  if (entry) {
    s.server_id = text_of(*entry, "id");
    if (const Json* os = member(*entry, "lastOs"); os && os->is_object()) s.os_name = text_of(*os, "name");
  }
  // Notes exist only for saved servers, and they are passed on unless the policy switches
  // server_notes off; a policy that says nothing allows them.
  if (s.server_id && core->policy->ai_rules().server_notes.value_or(true)) {
    s.ai_notes = core->servers.lock()->effective_ai_notes(*s.server_id);
  }
  return s;
}

Json AgentService::servers() const {
  Json out = Json::array();
  for (const auto& [session, unused] : ssh->open_sessions()) {
    auto live = ssh->shared(session);
    // A tab can close between the listing and this lookup, and is then left out.
    if (!live) continue;
    const Json entry = live->entry.is_object() ? live->entry : Json::object();
    Json one = Json::object();
    one["sessionId"] = session;
    auto id = text_of(entry, "id");
    one["serverId"] = id ? Json(*id) : Json(nullptr);
    one["name"] = text_of(entry, "name").value_or("");
    one["grade"] = grade_of(live->entry.is_object() ? &live->entry : nullptr);
    if (const Json* os = member(entry, "lastOs"); os && os->is_object()) {
      if (auto name = text_of(*os, "name")) one["os"] = *name;
    }
    // Blocked servers stay in the list with their rule and message, so the window can show why one
    // cannot be chosen.
    auto blocked = server_block(live->conn.get(), entry);
    one["eligible"] = !blocked.has_value();
    if (blocked) one["blocked"] = Json{{"rule", blocked->rule}, {"message", blocked->message}};
    out.push_back(std::move(one));
  }
  return out;
}

Json AgentService::add_server(std::string_view run_id, std::string_view session_id) {
  auto r = run_of(run_id);
  if (!r) return unknown_run();
  if (r->is_ended()) return api::err("stopped", rendered("be.api.ai.agent.runOver"));
  auto live = ssh->shared(session_id);
  if (!live) return api::err("invalid", rendered("be.api.ai.agent.tabNotFoundShort"));
  const Json entry = live->entry.is_object() ? live->entry : Json::object();
  if (auto blocked = server_block(live->conn.get(), entry)) return api::err("policy", blocked->message);
  std::optional<std::string> server_id;
  {
    // The duplicate test, the limit test and the insertion share one lock. Were it released in
    // between, two calls at once could both pass and put the same tab in twice or exceed
    // max_servers.
    std::lock_guard lock(r->st_mu);
    for (const auto& s : r->st.servers) {
      if (s.session_id == session_id) return api::err("invalid", rendered("be.api.ai.agent.serverAlreadyIn"));
    }
    if (r->st.servers.size() >= r->limits.max_servers) {
      return api::err("invalid", rendered("be.api.ai.agent.serverLimit"));
    }
    auto srv = make_srv(r->st.servers.size(), session_id, live->entry.is_object() ? &live->entry : nullptr);
    server_id = srv.server_id;
    r->st.servers.push_back(srv);
    r->emit(r->st, "server", Json{{"server", srv.to_json()}, {"added", true}});
  }
  if (server_id) {
    std::vector<orv_core::SecretString> more;
    ai->collect_vault_secrets({*server_id}, more);
    // The vault is read without the run's lock; it is taken again only to append the result.
    std::lock_guard lock(r->st_mu);
    for (auto& s : more) r->st.secrets.push_back(std::move(s));
  }
  return api::ok();
}

// ---- Journal --------------------------------------------------------------------------

std::filesystem::path AgentService::journal_path() const { return ai->transcript_dir() / "agent-active.json"; }

// The caller holds journal_mu_. A file that is missing, unreadable as JSON or not an array counts
// as an empty journal, so damage to it cannot keep the service from starting.
std::vector<Json> AgentService::journal_read() const {
  std::ifstream in(journal_path(), std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  // The false argument turns parse exceptions off; bad input comes back as a discarded value
  // instead.
  Json parsed = Json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  return std::vector<Json>(parsed.begin(), parsed.end());
}

void AgentService::journal_write(const std::vector<Json>& list) const {
  const auto path = journal_path();
  std::error_code ec;
  // No file at all stands for no active runs, so the last removal deletes it. Errors are ignored
  // here and below: the journal serves only the orphan report, and a run does not fail over it.
  if (list.empty()) {
    std::filesystem::remove(path, ec);
    return;
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return;
  const std::string text = Json(list).dump();
  (void)orv_core::fsjson::write_bytes_atomic(path, text, 0600);
}

void AgentService::journal_add(std::string_view run_id, std::int64_t started_at) {
  // The lock spans both read and write. Two runs starting together would otherwise read the same
  // list, and the later write would lose the other's entry.
  std::lock_guard lock(journal_mu_);
  auto list = journal_read();
  list.push_back(Json{{"runId", std::string(run_id)}, {"startedAt", started_at}});
  journal_write(list);
}

// Tells whether anything was removed, which spares run_ended() a rewrite when the entry is already
// gone.
bool AgentService::journal_remove(std::vector<Json>& list, std::string_view run_id) {
  const auto before = list.size();
  std::erase_if(list, [&](const Json& e) { return text_of(e, "runId") == run_id; });
  return list.size() != before;
}

void AgentService::run_ended(const Run& r) {
  {
    std::lock_guard lock(journal_mu_);
    auto list = journal_read();
    if (journal_remove(list, r.id)) journal_write(list);
  }
  {
    std::lock_guard lock(runs_mu_);
    // Past the shutdown the list is not read again, and the run holds the
    // service: leaving it listed would keep both for good.
    if (shut_) std::erase_if(runs_, [&](const auto& x) { return x.get() == &r; });
    std::size_t ended = 0;
    // Ended runs stay listed for a while so that their snapshots can still be fetched.
    for (const auto& x : runs_) ended += x->is_ended() ? 1 : 0;
    // Keeps the 20 newest ended runs. New runs are appended, so going from the front drops the
    // oldest: with one active run followed by 22 ended ones, the active one is stepped over and
    // the next two go.
    for (auto it = runs_.begin(); ended > 20 && it != runs_.end();) {
      if ((*it)->is_ended()) {
        it = runs_.erase(it);
        ended -= 1;
      } else {
        ++it;
      }
    }
  }
  // Has to follow the release of runs_mu_, because status() locks it again to count the active
  // runs.
  emit_state();
}

void AgentService::stop_all() {
  // The latch goes up before the runs are asked to stop, so that global_block() is already
  // refusing new starts. It stays up until aiAgent:rearm clears it.
  latch_.exchange(true);
  for (const auto& r : runs_copy()) r->request_stop("stopAll");
  emit_state();
  if (const auto* hook = stop_hook_.get()) (*hook)();
}

void AgentService::shutdown() {
  const auto runs = runs_copy();
  for (const auto& r : runs) r->request_stop("appClosing");
  // Stopping is only a request, so the wait is bounded: it looks every 25 ms and gives up after
  // shutdown_wait, even if a run is still busy.
  const auto deadline = Clock::now() + shutdown_wait;
  while (Clock::now() < deadline) {
    if (std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->is_ended(); })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Lets the events queued by the closing runs go out before those runs are released.
  outbox_.drain();
  // Ended runs hold the service; letting them go ends that cycle. A run that
  // outlived the wait keeps its place and everything it uses.
  std::lock_guard lock(runs_mu_);
  // Set under the lock that run_ended() takes, so a run ending later either is already seen as
  // ended below or sees the flag and removes itself.
  shut_ = true;
  std::erase_if(runs_, [](const auto& r) { return r->is_ended(); });
}

}  // namespace orv_api::ai::agent

// ---- Channels ---------------------------------------------------------------------------

namespace orv_api::ai::agent {

namespace {

// Has to agree with dispatch(), which names each of these except aiAgent:revokeGrant and treats
// whatever is left as that one. A channel added here without a branch there would end up revoking
// a grant.
constexpr std::array<std::string_view, 19> kChannels{
    "aiAgent:status",  "aiAgent:servers",   "aiAgent:probe",  "aiAgent:start",       "aiAgent:snapshot",
    "aiAgent:raw",     "aiAgent:approve",   "aiAgent:deny",   "aiAgent:edit",        "aiAgent:interject",
    "aiAgent:answer",  "aiAgent:continue",  "aiAgent:revokeGrant", "aiAgent:addServer", "aiAgent:stop",
    "aiAgent:stopAll", "aiAgent:rearm",     "aiAgent:handoff", "aiAgent:ackNotice"};

}  // namespace

// An empty result means the channel belongs to someone else, which differs from a reply that
// carries an error.
std::optional<Reply> AgentService::call(std::string_view window, std::string_view channel, const Args& args) {
  if (std::find(kChannels.begin(), kChannels.end(), channel) == kChannels.end()) return std::nullopt;
  return dispatch(window, channel, args);
}

// Channels are grouped by the arguments they take: first those with a shape of their own, then
// those with just a run id, and last those with a run id and a second string. A branch must stand
// below the argument checks it depends on.
Reply AgentService::dispatch(std::string_view window, std::string_view channel, const Args& args) {
  if (channel == "aiAgent:status") return status();
  if (channel == "aiAgent:servers") return servers();
  if (channel == "aiAgent:probe") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    return probe(*id);
  }
  if (channel == "aiAgent:start") {
    auto request = args.object(0);
    if (!request) return std::unexpected(std::move(request.error()));
    return start(window, **request);
  }
  if (channel == "aiAgent:stopAll") {
    stop_all();
    return Json(nullptr);
  }
  if (channel == "aiAgent:rearm") {
    latch_.exchange(false);
    emit_state();
    return Json(nullptr);
  }
  if (channel == "aiAgent:ackNotice") {
    auto updated = ai->update_ai_settings([](Json& section) {
      // A notices value of the wrong type is replaced, because indexing it by name would throw.
      if (!section.contains("notices") || !section["notices"].is_object()) section["notices"] = Json::object();
      section["notices"]["agent"] = 1;
    });
    if (!updated) return std::unexpected(std::move(updated.error()));
    emit_state();
    return Json(nullptr);
  }
  if (channel == "aiAgent:approve" || channel == "aiAgent:edit") {
    const Json& request = args.at(0);
    if (!request.is_object()) return api::err("invalid", rendered("be.api.ai.agent.badRequest"));
    auto r = run_of(text_of(request, "runId").value_or(""));
    if (!r) return unknown_run();
    auto text = [&](const char* key) { return text_of(request, key).value_or(""); };
    if (channel == "aiAgent:edit") return r->api_edit(text("toolCallId"), text("command"));
    const Json* consent = member(request, "allowSensitive");
    // Two levels tell three cases apart. No grant in the request leaves the outer one empty; a
    // grant without a scopeDir string fills it with an empty inner one; {"scopeDir": "/srv"} fills
    // both. Flattening it would make an approval without a grant look like a grant without a
    // directory.
    std::optional<std::optional<std::string>> grant;
    if (const Json* g = member(request, "grant"); g && !g->is_null()) {
      const Json* scope = g->is_object() ? member(*g, "scopeDir") : nullptr;
      grant = scope && scope->is_string() ? std::optional<std::string>(scope->get<std::string>()) : std::nullopt;
    }
    return r->api_approve(text("toolCallId"), text("commandSha256"), text("guardCheckId"),
                          consent && consent->is_boolean() && consent->get<bool>(), grant);
  }
  if (channel == "aiAgent:handoff") {
    auto run_id = args.string(0);
    if (!run_id) return std::unexpected(std::move(run_id.error()));
    auto call_id = args.string(1);
    if (!call_id) return std::unexpected(std::move(call_id.error()));
    auto action = args.string(2);
    if (!action) return std::unexpected(std::move(action.error()));
    if (*action != "copied" && *action != "inserted") return std::unexpected(ApiError::bad_args(channel, "action"));
    // An unknown run is passed over in silence, as this channel has nothing to answer beyond null.
    if (auto r = run_of(*run_id)) r->api_handoff(std::string(*call_id), std::string(*action));
    return Json(nullptr);
  }
  // The channels from here on all begin with a run id, so a bad first argument is turned down once
  // for all of them.
  auto run_id = args.string(0);
  if (!run_id) return std::unexpected(std::move(run_id.error()));
  if (channel == "aiAgent:snapshot") {
    auto r = run_of(*run_id);
    // A run that is no longer listed yields null, not an error, so the window can ask about old
    // runs freely.
    return r ? r->snapshot() : Json(nullptr);
  }
  if (channel == "aiAgent:raw") {
    auto r = run_of(*run_id);
    const Json& call_id = args.at(1);
    return r ? r->raw(call_id.is_string() ? call_id.get<std::string>() : std::string()) : Json(nullptr);
  }
  if (channel == "aiAgent:stop") {
    if (auto r = run_of(*run_id)) r->request_stop("userStop");
    return Json(nullptr);
  }
  auto second = args.string(1);
  if (!second) return std::unexpected(std::move(second.error()));
  const std::string arg1(*second);
  if (channel == "aiAgent:addServer") return add_server(*run_id, arg1);
  if (channel == "aiAgent:deny") {
    // The note is optional: anything but a string counts as no note.
    const Json& note = args.at(2);
    auto r = run_of(*run_id);
    if (!r) return unknown_run();
    return r->api_deny(arg1, note.is_string() ? std::optional<std::string>(note.get<std::string>()) : std::nullopt);
  }
  if (channel == "aiAgent:answer") {
    auto answer = args.string(2);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto r = run_of(*run_id);
    return r ? r->api_answer(arg1, std::string(*answer)) : unknown_run();
  }
  auto r = run_of(*run_id);
  if (!r) return unknown_run();
  if (channel == "aiAgent:interject") return r->api_interject(arg1);
  if (channel == "aiAgent:continue") return r->api_continue(arg1);
  // Only aiAgent:revokeGrant is left at this point, because call() has let no unlisted channel
  // through.
  return r->api_revoke_grant(arg1);
}

// ---- Probe ----------------------------------------------------------------------------------

Json AgentService::probe(std::string_view profile_id) {
  const auto rules = core->policy->ai_rules();
  // For refusals made before the model is contacted. They do not pass through probe_out(), so an
  // earlier stored result for the profile stays as it is.
  auto refused = [&](orv_ai::AiError error) {
    error.rule = "probe";
    Json out = Json::object();
    out["profileId"] = std::string(profile_id);
    out["result"] = "off";
    out["steps"] = Json{{"callArrived", false}, {"argsOk", false}, {"roundTripOk", false}};
    out["durationMs"] = 0;
    out["error"] = ai::err_json(error);
    return out;
  };
  if (auto blocked = global_block_quiet()) return refused(orv_ai::AiError(orv_ai::ErrorCode::Failed, blocked->message));
  auto profile = ai->find_profile(profile_id, rules);
  if (!profile) return refused(orv_ai::AiError(orv_ai::ErrorCode::NoProfile, rendered("be.api.ai.agent.providerNotFound")));
  if (auto blocked = ai->policy_block(rules, *profile)) return refused(std::move(*blocked));
  // Taken before the keys are loaded, so the reported duration includes that and both attempts.
  const auto start = Clock::now();
  if (auto keys = ai->load_secrets(*profile); !keys) {
    return probe_out(*profile, "off", {}, start, std::nullopt, std::move(keys.error()));
  }
  ports::HttpModel model(ai, *profile);
  const bool fallback = rules.agent.value_or(orv_policy::ai::AgentPolicy{}).info().allow_text_fallback;
  using Usage = std::pair<std::uint32_t, std::uint32_t>;
  auto native = probe::native(model);
  if (native && native->all()) {
    return probe_out(*profile, "native", *native, start, Usage{native->usage_in, native->usage_out}, std::nullopt);
  }
  // A policy ban or a missing key would stop the text attempt just the same, so the probe ends
  // here with that error. Other failures may come from the tool format alone and leave the text
  // attempt worthwhile.
  if (!native && (native.error().code == orv_ai::ErrorCode::Policy || native.error().code == orv_ai::ErrorCode::NoKey)) {
    return probe_out(*profile, "off", {}, start, std::nullopt, std::move(native.error()));
  }
  // A failed call counts as no steps reached, which gives the later outcomes something to report
  // without testing native again.
  const probe::Findings native_steps = native ? *native : probe::Findings{};
  const std::optional<Usage> native_usage =
      native ? std::optional<Usage>(Usage{native->usage_in, native->usage_out}) : std::nullopt;
  if (!fallback) {
    return probe_out(*profile, "off", native_steps, start, native_usage,
                     native ? std::nullopt : std::optional<orv_ai::AiError>(std::move(native.error())));
  }
  auto text = probe::text_road(model);
  if (text && text->all()) {
    return probe_out(*profile, "text", *text, start, Usage{text->usage_in, text->usage_out}, std::nullopt);
  }
  // The text attempt was answered but did not pass. The native steps are shown if a tool call at
  // least arrived there, as that says more about the model; otherwise the text steps are.
  if (text) {
    return probe_out(*profile, "off", native_steps.call_arrived ? native_steps : *text, start, native_usage,
                     std::nullopt);
  }
  return probe_out(*profile, "off", native_steps, start, native_usage, std::move(text.error()));
}

Json AgentService::probe_out(const profiles::ProfileData& profile, std::string_view result,
                             const probe::Findings& steps, Clock::time_point start,
                             std::optional<std::pair<std::uint32_t, std::uint32_t>> usage,
                             std::optional<orv_ai::AiError> error) {
  // Only a probe that ran without an error is stored, and a clean "off" is stored as well. A
  // network failure therefore does not overwrite a good earlier result.
  if (!error) {
    // tool_mode() compares model and baseUrl with the profile before it trusts the result, so
    // these keys and that check have to change together.
    const Json entry{{"result", std::string(result)}, {"model", profile.model}, {"baseUrl", profile.base_url},
                     {"at", now_ms()}};
    auto written = ai->update_ai_settings([&](Json& section) {
      if (!section.contains("agentProbe")) section["agentProbe"] = Json::object();
      if (section["agentProbe"].is_object()) section["agentProbe"][profile.id] = entry;
    });
    // The stored result can change the profile's tool mode, which is part of the state the windows
    // show.
    if (written) emit_state();
  }
  Json out = Json::object();
  out["profileId"] = profile.id;
  out["result"] = std::string(result);
  out["steps"] = Json{{"callArrived", steps.call_arrived}, {"argsOk", steps.args_ok}, {"roundTripOk", steps.round_trip_ok}};
  out["durationMs"] = whole_ms(Clock::now() - start);
  if (usage) out["usage"] = Json{{"in", usage->first}, {"out", usage->second}};
  if (error) out["error"] = ai::err_json(*error);
  return out;
}

}  // namespace orv_api::ai::agent
