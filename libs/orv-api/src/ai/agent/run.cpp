/*
 * Holds one assistant run: its state, events and timeline, pausing and stopping, audit records,
 * kept raw output and the shortened message history. Mutable state lives in `st` under `st_mu`,
 * and helpers that take an `St&` expect the caller to hold that lock. Changes go out through
 * `emit`, which numbers them, records some in the timeline and queues them for the window. Guard
 * calls, audit records and the stop hook run after the lock is released. `finish_run` ends the run
 * and then tells the service.
 */
#include "orv_api/ai/agent/run.hpp"

#include "core/uuid.hpp"
#include "guard/audit.hpp"
#include "orv_ai/context.hpp"
#include "orv_ai/redact.hpp"
#include "orv_api/ai/agent/api.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_guard/mask.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::ai::agent {

Json Limits::to_json() const {
  Json out = Json::object();
  out["maxSteps"] = max_steps;
  out["maxMinutes"] = max_minutes;
  out["usageLimit"] = usage_limit;
  out["commandTimeoutSec"] = command_timeout_sec;
  out["outputLimitKb"] = output_limit_kb;
  out["maxServers"] = max_servers;
  return out;
}

std::uint64_t whole_ms(Clock::duration d) {
  // Negative spans become 0; cast to unsigned they would turn into huge values.
  if (d <= Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Wall-clock time for stamps shown to people. Durations and limits use `Run::now`, which reads the
// service's clock.
std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace orv_api::ai::agent

namespace orv_api::ai::agent::run {

using orv_core::audit::Level;

Json Srv::to_json() const {
  Json out = Json::object();
  out["alias"] = alias;
  out["sessionId"] = session_id;
  out["serverId"] = server_id ? Json(*server_id) : Json(nullptr);
  out["name"] = name;
  out["grade"] = grade;
  // `disabled` appears only when set, whereas a missing server id is written as an explicit null.
  if (disabled) out["disabled"] = Json{{"rule", disabled->first}, {"message", disabled->second}};
  return out;
}

// A grant stores only the server's alias, so the caller passes the full server object in.
Json Grant::to_json(const Json& server_json) const {
  Json out = Json::object();
  out["grantId"] = id;
  out["server"] = server_json;
  out["tool"] = tool;
  out["scopeDir"] = scope ? Json(*scope) : Json(nullptr);
  out["usesLeft"] = uses_left;
  out["expiresAt"] = expires_at;
  return out;
}

// Gives the word that releases each kind of pause; a kind not listed has none. The words must
// agree with those passed to `pause_for`: `provider_pause` waits for `retry`, as `providerError`
// does here.
std::optional<std::string_view> continue_word(std::string_view pause) {
  if (pause == "stepLimit") return "moreSteps";
  if (pause == "connectionLost") return "resume";
  if (pause == "providerError") return "retry";
  if (pause == "failureStreak") return "afterFailures";
  if (pause == "approvalExpired") return "recheck";
  return std::nullopt;
}

// `started` reads the service out of `a` before `service` moves it away. Members are initialised
// in the order the class declares them, so `started` must be declared ahead of `service`.
// `short_id` comes from its own UUID and is not a part of `id`.
Run::Run(Private, RunArgs a)
    : lang(a.lang),
      id("ar_" + orv_api::detail::uuid_v4_simple()),
      window(std::move(a.window)),
      goal(std::move(a.goal)),
      identity(std::move(a.identity)),
      short_id(orv_api::detail::uuid_v4_simple().substr(0, 12)),
      started(a.service->clock()),
      service(std::move(a.service)),
      port(std::move(a.port)),
      limits(a.limits),
      started_at(now_ms()),
      text_mode(a.text_mode),
      read_only(a.read_only),
      parallel_off(a.parallel_off) {
  st.servers = std::move(a.servers);
  st.secrets = std::move(a.secrets);
  st.step_limit = limits.max_steps;
}

// The `Private` tag lets `make_shared` reach a public constructor while this function stays the
// way to create a run.
std::shared_ptr<Run> Run::create(RunArgs args) { return std::make_shared<Run>(Private{}, std::move(args)); }

Clock::time_point Run::now() const { return service->clock(); }

// ---- State -------------------------------------------------------------------

void Run::set_state(St& s, std::string_view state, std::optional<std::string_view> pause,
                    std::optional<std::string> message) {
  // The caller holds `st_mu`. The message travels only in the event and is not stored, while state
  // and pause also show up in `snapshot`.
  s.state = std::string(state);
  s.pause = pause ? std::optional<std::string>(std::string(*pause)) : std::nullopt;
  Json payload = Json::object();
  payload["state"] = s.state;
  if (pause) payload["pause"] = std::string(*pause);
  if (message) payload["message"] = *message;
  emit(s, "state", std::move(payload));
  service->emit_state();
}

std::optional<std::string> Run::pause_for(std::string_view kind, std::optional<std::string> message,
                                          std::string_view word) {
  // Blocks the calling thread until the expected word is posted, the run is stopped or 30 minutes
  // have passed. Only the word gives a value. The state stays `paused` on return, so the caller
  // has to set the next one.
  constexpr auto kLimit = std::chrono::seconds(1800);
  std::unique_lock lock(st_mu);
  // A word left over from an earlier pause must not release this one.
  st.resume_word.reset();
  set_state(st, "paused", kind, std::move(message));
  const auto begin = now();
  enum class Out { Word, Stopped, TimedOut } out = Out::Stopped;
  if (!st.stop) {
    for (;;) {
      // The posted word is taken out even if it does not match, so a wrong word is dropped and the
      // wait goes on.
      if (auto posted = std::exchange(st.resume_word, std::nullopt); posted && *posted == word) {
        out = Out::Word;
        break;
      }
      const auto waited = now() - begin;
      if (waited >= kLimit) {
        out = Out::TimedOut;
        break;
      }
      // Waiting in slices of at most 500 ms means the limit is measured again on the service's
      // clock even when nobody signals.
      const auto slice = std::min<Clock::duration>(std::chrono::milliseconds(500), kLimit - waited);
      // Rounding up keeps a rest below one millisecond from becoming a zero wait, which would make
      // the loop spin.
      wake.wait_for(lock, std::chrono::ceil<std::chrono::milliseconds>(slice));
      // The stop is tested before the next look at the word, so it wins if both arrive during one
      // wait.
      if (st.stop) break;
    }
  }
  // Waiting is charged to no one: `budget_json` subtracts this total from the elapsed time.
  st.paused_total += now() - begin;
  // A timeout becomes a stop of the whole run, unless another stop reason is already set.
  if (out == Out::TimedOut && !st.stop) st.stop = "approvalTimeout";
  if (out == Out::Word) return std::string(word);
  return std::nullopt;
}

bool Run::provider_pause(const orv_ai::AiError& error) {
  {
    std::lock_guard lock(st_mu);
    emit(st, "error", Json{{"error", ai::err_json(error)}, {"retryable", true}});
  }
  // `pause_for` takes `st_mu` itself, so the block above has to release it first.
  return pause_for("providerError", error.message, "retry").has_value();
}

void Run::request_stop(std::string_view reason) {
  std::function<void()> fire;
  {
    std::lock_guard lock(st_mu);
    // The first reason stays, and a request after the end changes nothing.
    if (!st.stop && !st.end_reason) st.stop = std::string(reason);
    // The hook is copied under the lock and called outside it, so a hook that needs the lock does
    // not deadlock.
    fire = st.exec_stop_fire;
  }
  if (fire) fire();
  // The cancel reaches a model turn in progress and the wake-up reaches a pause, so neither has to
  // run its full time.
  port->cancel();
  wake.notify_all();
}

std::optional<std::string> Run::stopped() const {
  std::lock_guard lock(st_mu);
  return st.stop;
}

// Returns an error once the run has ended or is stopping. An empty result means the run is live
// and the caller may go on.
std::optional<Json> Run::live(bool is_ended, bool stopping) {
  if (!is_ended && !stopping) return std::nullopt;
  return api::err("stopped", orv_i18n::Msg("be.api.ai.agent.runEnded").render());
}

std::optional<Json> Run::live_check() const {
  std::lock_guard lock(st_mu);
  return live(st.end_reason.has_value(), st.stop.has_value());
}

void Run::finish_run(std::string reason, std::optional<std::string> summary) {
  // Must come before the block below, since `close_card` takes the same lock.
  close_card();
  std::vector<Grant> taken;
  Json fields;
  std::string final_reason;
  {
    std::lock_guard lock(st_mu);
    // A recorded stop replaces the caller's reason unless the run is done: `providerError` with a
    // pending `approvalTimeout` is stored as `approvalTimeout`, while `done` stays.
    final_reason = reason != "done" && st.stop ? *st.stop : reason;
    st.end_reason = final_reason;
    st.question.reset();
    // The grants leave the state in one step, so none can be used after the end. Their events go
    // out here, and their audit records follow once the lock is free.
    taken = std::exchange(st.grants, {});
    for (const auto& g : taken) {
      emit(st, "grant", Json{{"grant", nullptr}, {"revokedGrantId", g.id}, {"revokeReason", "runEnded"}});
    }
    st.state = "ended";
    st.pause.reset();
    Json payload = Json::object();
    payload["reason"] = final_reason;
    payload["budget"] = budget_json(st);
    if (summary) payload["summary"] = *summary;
    emit(st, "ended", std::move(payload));
    // The counters are read under the same lock as the final event, so the audit record agrees
    // with it.
    fields = Json::object();
    fields["reason"] = final_reason;
    fields["steps"] = st.steps;
    fields["execs"] = st.execs;
    fields["approved"] = st.approved;
    fields["denied"] = st.denied;
    fields["edited"] = st.edited;
    fields["blocked"] = st.blocked;
    fields["durationMs"] = whole_ms(now() - started);
    fields["usage"] = Json{{"in", st.usage_in}, {"out", st.usage_out}};
  }
  for (const auto& g : taken) {
    audit(Level::Info, "agent.session.revoke", nullptr, Json{{"grantId", g.id}, {"reason", "runEnded"}});
  }
  audit(final_reason == "done" ? Level::Info : Level::Warn, "agent.run.end", nullptr, std::move(fields));
  // Set before the service is told, so that it already finds the run ended.
  ended.store(true);
  service->run_ended(*this);
}

// ---- Events ------------------------------------------------------------------

namespace {

Json field_or_null(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) ? obj[key] : Json(nullptr);
}

// Builds the entry a late reader sees for an event. Kinds not handled here, such as `state`,
// `budget` and `grant`, and payloads without a needed field give nothing; those events reach the
// window only.
std::optional<Json> timeline_entry(std::string_view kind, const Json& p, const Json& base) {
  Json e = base;
  auto has = [&](const char* key) { return p.contains(key); };
  if (kind == "text") {
    if (!has("text")) return std::nullopt;
    e["type"] = "text";
    e["text"] = p["text"];
  } else if (kind == "ask") {
    if (!has("question") || !has("toolCallId")) return std::nullopt;
    e["type"] = "ask";
    e["text"] = p["question"];
    e["toolCallId"] = p["toolCallId"];
  } else if (kind == "notice") {
    if (!has("message")) return std::nullopt;
    e["type"] = "notice";
    e["text"] = p["message"];
  } else if (kind == "proposal") {
    if (!has("proposal")) return std::nullopt;
    // The step named by the proposal replaces the one from `base`, and becomes null if the
    // proposal has none.
    e["step"] = field_or_null(p["proposal"], "step");
    e["type"] = "proposal";
    e["toolCallId"] = field_or_null(p["proposal"], "toolCallId");
    e["proposal"] = p["proposal"];
  } else if (kind == "decision") {
    if (!has("decision") || !has("toolCallId")) return std::nullopt;
    e["type"] = "decision";
    e["decision"] = p["decision"];
    e["toolCallId"] = p["toolCallId"];
  } else if (kind == "rejected") {
    if (!has("rejection")) return std::nullopt;
    e["step"] = field_or_null(p["rejection"], "step");
    e["type"] = "rejected";
    e["rejection"] = p["rejection"];
  } else if (kind == "handoff") {
    if (!has("command") || !has("toolCallId")) return std::nullopt;
    e["type"] = "handoff";
    e["text"] = p["command"];
    e["toolCallId"] = p["toolCallId"];
  } else if (kind == "execWait") {
    if (!has("toolCallId") || !has("sessionId")) return std::nullopt;
    e["type"] = "execWait";
    e["toolCallId"] = p["toolCallId"];
    e["sessionId"] = p["sessionId"];
  } else if (kind == "execEnd") {
    if (!has("result") || !has("toolCallId")) return std::nullopt;
    e["type"] = "exec";
    e["result"] = p["result"];
    e["sent"] = has("sent") ? p["sent"] : Json(nullptr);
    e["toolCallId"] = p["toolCallId"];
  } else if (kind == "error") {
    if (!has("error") || !p["error"].is_object() || !p["error"].contains("message")) return std::nullopt;
    e["type"] = "error";
    e["text"] = p["error"]["message"];
  } else if (kind == "ended") {
    e["type"] = "ended";
    if (has("summary")) e["text"] = p["summary"];
  } else {
    return std::nullopt;
  }
  return e;
}

}  // namespace

// The caller holds `st_mu`, which keeps numbers and queue in the same order. A payload that is not
// an object is replaced by an empty one.
void Run::emit(St& s, std::string_view kind, Json payload) {
  if (!payload.is_object()) payload = Json::object();
  const std::int64_t at = now_ms();
  payload["runId"] = id;
  payload["seq"] = s.seq;
  payload["at"] = at;
  payload["kind"] = std::string(kind);
  Json base = Json::object();
  base["seq"] = s.seq;
  base["at"] = at;
  // Entries are stamped with the step in progress, one above the counter: with `steps` at 2 this
  // is 3.
  base["step"] = s.steps + 1;
  // The entry copies what it needs from the payload, so it has to be built before the payload is
  // moved into the queue.
  if (auto entry = timeline_entry(kind, payload, base)) {
    Json* last = s.timeline.empty() ? nullptr : &s.timeline.back();
    // Streamed text of one step grows a single entry: `Hel` and then `lo` become `Hello`, under
    // the number and time of the first piece. Any other entry in between starts a new one.
    if (kind == "text" && last && (*last)["type"] == "text" && (*last)["step"] == (*entry)["step"] &&
        (*last)["text"].is_string() && (*entry)["text"].is_string()) {
      (*last)["text"] = (*last)["text"].get<std::string>() + (*entry)["text"].get<std::string>();
    } else {
      s.timeline.push_back(std::move(*entry));
    }
    // At 2001 entries the oldest 500 go at once, leaving 1501, so the costly shift does not happen
    // on each event.
    if (s.timeline.size() > 2000) s.timeline.erase(s.timeline.begin(), s.timeline.begin() + 500);
  }
  // Events outside the timeline use up a number too, so gaps in the timeline's numbers are normal.
  s.seq += 1;
  std::optional<std::string> hook;
  if (kind == "proposal" || kind == "decision" || kind == "execStart" || kind == "ended") hook = std::string(kind);
  // Only queued here: the window and the card hook are reached off the lock.
  service->send({window, "aiAgent:event", std::move(payload), std::move(hook)});
}

void Run::emit_budget(St& s) { emit(s, "budget", Json{{"budget", budget_json(s)}}); }

Json Run::budget_json(const St& s) const {
  const auto t = now();
  // A clock reading before the start counts as no time passed.
  const auto elapsed = t > started ? t - started : Clock::duration::zero();
  Json out = Json::object();
  out["steps"] = s.steps;
  out["stepLimit"] = s.step_limit;
  // `whole_ms` turns a negative rest into 0.
  out["elapsedMs"] = whole_ms(elapsed - s.paused_total);
  // Minutes to milliseconds: 30 becomes 1800000.
  out["timeLimitMs"] = limits.max_minutes * 60000;
  out["usage"] = Json{{"in", s.usage_in}, {"out", s.usage_out}};
  out["usageLimit"] = limits.usage_limit;
  out["usageEstimated"] = s.usage_estimated;
  out["failureStreak"] = s.failure_streak;
  return out;
}

Json Run::snapshot() const {
  // One lock spans the whole copy, so the timeline and `lastSeq` describe the same moment and
  // later events can be joined on by number.
  std::lock_guard lock(st_mu);
  Json servers = Json::array();
  for (const auto& srv : st.servers) servers.push_back(srv.to_json());
  Json grants = Json::array();
  for (const auto& g : st.grants) {
    for (std::size_t i = 0; i < st.servers.size(); ++i) {
      // `servers` was filled in the order of `st.servers`, so one index serves both. A grant whose
      // alias matches no server is left out.
      if (st.servers[i].alias == g.server) {
        grants.push_back(g.to_json(servers[i]));
        break;
      }
    }
  }
  Json out = Json::object();
  out["runId"] = id;
  out["goal"] = goal;
  out["state"] = st.state;
  out["profileId"] = identity.profile_id;
  out["provider"] = identity.provider;
  out["model"] = identity.model;
  out["toolMode"] = text_mode ? "text" : "native";
  out["readOnly"] = read_only;
  // Moved only now, because the grants above copied entries from it.
  out["servers"] = std::move(servers);
  out["budget"] = budget_json(st);
  out["limits"] = limits.to_json();
  out["grants"] = std::move(grants);
  // A card that already has a decision is no longer open and is shown as null.
  out["openProposal"] = st.card && !st.card->decision ? st.card->card : Json(nullptr);
  if (st.question) {
    Json ask = Json::object();
    ask["toolCallId"] = st.question->id;
    ask["question"] = st.question->text;
    if (!st.question->choices.empty()) ask["choices"] = st.question->choices;
    out["openAsk"] = std::move(ask);
  } else {
    out["openAsk"] = nullptr;
  }
  out["timeline"] = st.timeline;
  out["startedAt"] = started_at;
  // `seq` is the next number to give out, so the last one used is one lower. With no events yet
  // the result is 0 and not an underflow.
  out["lastSeq"] = st.seq == 0 ? 0 : st.seq - 1;
  if (st.pause) out["pause"] = *st.pause;
  if (st.end_reason) out["endReason"] = *st.end_reason;
  return out;
}

// Adds the run id to each record. It does not take `st_mu`, and the callers here log only after
// releasing that lock.
void Run::audit(Level level, std::string_view event, const Srv* server, Json detail) const {
  if (!detail.is_object()) detail = Json::object();
  detail["runId"] = id;
  orv_core::audit::AuditFields fields;
  if (server && server->server_id) fields.server = service->core->server_ref(*server->server_id);
  fields.detail = std::move(detail);
  service->core->audit->log(level, event, std::move(fields));
}

Json Run::with_command(std::string_view command, Json detail) const {
  // The digest a record already holds stays as it is, for readers that match on it.
  Json fields = Json::object();
  // The fields are written to a scratch object and only `command` is carried over. If the rules
  // yield no such field, `detail` comes back unchanged.
  guard::audit::command_fields(service->core->policy->guard_rules(), command,
                               orv_guard::mask::command_sha256(command), fields);
  if (fields.contains("command")) detail["command"] = std::move(fields["command"]);
  return detail;
}

std::string Run::mask(std::string_view text) const {
  orv_ai::redact::Options options;
  options.lang = lang;
  {
    // The lock covers only the gathering of the run's secrets; the masking itself runs without
    // holding up other threads.
    std::lock_guard lock(st_mu);
    for (const auto& s : st.secrets) options.secrets.emplace_back(s.view());
  }
  options.random_strings = true;
  return orv_ai::redact::redact(text, options).text;
}

void Run::keep_raw(St& s, Raw raw) const {
  // The cap is 32 MiB, counted over stdout and stderr of all kept outputs.
  constexpr std::uint64_t kCap = 33554432;
  // The size is taken before the move, which may leave the source strings empty.
  s.raw_bytes += raw.out.size() + raw.err.size();
  s.raw.push_back(std::move(raw));
  // The oldest output goes first. A single output above the cap is itself dropped, which leaves
  // the store empty.
  while (s.raw_bytes > kCap && !s.raw.empty()) {
    s.raw_bytes -= s.raw.front().out.size() + s.raw.front().err.size();
    s.raw.pop_front();
  }
}

// The pointer is valid only while the caller holds the lock and the entry stays; `keep_raw` may
// drop it. Null covers both unknown ids and dropped outputs.
const Raw* Run::raw_of(const St& s, std::string_view tool_call_id) {
  for (const auto& r : s.raw) {
    if (r.tool_call_id == tool_call_id) return &r;
  }
  return nullptr;
}

// ---- Cards -------------------------------------------------------------------

void Run::close_card() {
  std::optional<Pending> card;
  {
    std::lock_guard lock(st_mu);
    // Taking the card out under the lock makes a second call harmless: it finds nothing, so a
    // check is discarded once.
    card = std::exchange(st.card, std::nullopt);
  }
  if (card && !card->check_id.empty()) service->guard->discard(card->check_id);
}

ToolRes Run::reject(const std::string& call_id, const std::string& tool, std::string_view reason,
                    std::string_view message, std::optional<std::pair<std::string, std::string>> rule) {
  {
    std::lock_guard lock(st_mu);
    st.blocked += 1;
    // Every rejection counts as blocked, but asking for several tools at once does not add to the
    // failure streak.
    if (reason != "oneAtATime") st.failure_streak += 1;
    Json rejection = Json::object();
    rejection["runId"] = id;
    rejection["step"] = st.steps + 1;
    rejection["toolCallId"] = call_id;
    rejection["tool"] = tool;
    rejection["reason"] = std::string(reason);
    rejection["message"] = std::string(message);
    if (rule) {
      rejection["ruleId"] = rule->first;
      rejection["ruleName"] = rule->second;
    }
    emit(st, "rejected", Json{{"rejection", std::move(rejection)}});
  }
  Json detail = Json::object();
  detail["reason"] = std::string(reason);
  detail["tool"] = tool;
  detail["toolCallId"] = call_id;
  if (rule) detail["ruleId"] = rule->first;
  audit(Level::Warn, "agent.tool.rejected", nullptr, std::move(detail));
  // The model gets the reason word and the sentence, as in `[rejected: sudo] ...`, so it can
  // change its approach.
  return ToolRes::result("[rejected: " + std::string(reason) + "] " + std::string(message), true);
}

// ---- History -----------------------------------------------------------------

std::uint64_t line_count(std::string_view text) {
  // A last line without a line feed counts as well: `a\nb` and `a\nb\n` both give 2, and empty
  // text gives 0.
  std::uint64_t n = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') n += 1;
  return n;
}

std::string old_output_note(const orv_ai::Lang& lang, std::string_view text) {
  // Twelve hex digits of the digest are enough to tell omitted outputs apart in the history.
  const std::string hash = orv_ai::context::sha256_hex(text).substr(0, 12);
  const std::string lines = std::to_string(line_count(text));
  if (lang.tag() == orv_ai::Lang::Tag::Ko) return "[이전 출력 " + lines + "줄 생략, 해시 " + hash + "]";
  return "[earlier output omitted: " + lines + " lines, hash " + hash + "]";
}

namespace {

std::vector<orv_ai::Message> shortened(const History& history, const orv_ai::Lang& lang, std::uint64_t window) {
  // Steps are expected to rise through the history, so the last entry marks the present.
  const std::uint64_t last = history.empty() ? 0 : history.back().first;
  std::vector<orv_ai::Message> out;
  out.reserve(history.size());
  for (const auto& [step, message] : history) {
    // Adding the window to the step avoids an underflow when `last` is small. With `last` 20 and a
    // window of 8, step 12 stays whole and step 11 is shortened.
    if (step + window >= last) {
      out.push_back(message);
    } else if (message.tool_result) {
      // The call id and other fields stay, so the result still answers its call; only the content
      // is replaced.
      orv_ai::Message copy = message;
      copy.tool_result->content = old_output_note(lang, message.tool_result->content);
      // A tool message repeats its output as text; that copy goes too.
      if (copy.text == message.tool_result->content) copy.text = copy.tool_result->content;
      out.push_back(std::move(copy));
    } else if (message.role == orv_ai::Role::User && message.text.size() >= 12 &&
               message.text.starts_with("<tool_output")) {
      // In text mode outputs are user messages, recognised by their opening tag, which is 12 bytes
      // long.
      out.push_back(orv_ai::Message::plain(orv_ai::Role::User, old_output_note(lang, message.text)));
    } else {
      // Old messages that carry no output stay whole, so the goal, the plans and the calls remain
      // readable.
      out.push_back(message);
    }
  }
  return out;
}

}  // namespace

std::vector<orv_ai::Message> trimmed(const History& history, const orv_ai::Lang& lang) {
  // Outputs of the last eight steps before the newest normally stay whole.
  auto out = shortened(history, lang, 8);
  std::size_t size = 0;
  for (const auto& m : out) size += m.text.size() + (m.tool_result ? m.tool_result->content.size() : 0);
  // Above 256 KiB the window shrinks to two steps. The second pass starts from the full history
  // again, and its result is not measured, so it may still be larger.
  if (size > 262144) out = shortened(history, lang, 2);
  return out;
}

}  // namespace orv_api::ai::agent::run
