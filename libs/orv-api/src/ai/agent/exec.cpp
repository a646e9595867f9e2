// Executing an approved card on the tab's own connection: the ticket is
// redeemed first, one execution holds the connection's slot, and the output
// reaches the model only through the output shaping.

#include "core/uuid.hpp"
#include "orv_ai/context.hpp"
#include "orv_ai/redact.hpp"
#include "orv_api/ai/agent/exec_core.hpp"
#include "orv_api/ai/agent/inject.hpp"
#include "orv_api/ai/agent/output.hpp"
#include "orv_api/ai/agent/run.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/ai/slots.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/session.hpp"

namespace orv_api::ai::agent {

// Takes one approved command from its card to a finished tool result, with events for the window
// and audit entries along the way. run_approved takes the card, waits for the slot, looks the
// connection up, builds the command line, streams output while the command runs, then classifies
// the ending and shapes the text for the model. remote_has_timeout feeds the command line step
// from a per-session cache that holds only for the same connection object. Run state in st is
// shared with other code and is touched under st_mu, which is released during the waits and the
// remote run.
bool AgentService::remote_has_timeout(const std::string& session_id,
                                      const std::shared_ptr<orv_ssh::session::SshConnection>& conn) {
  {
    std::lock_guard lock(timeout_mu_);
    auto it = timeout_cache_.find(session_id);
    if (it != timeout_cache_.end() && it->second.first == conn.get()) return it->second.second;
  }
  // The probe runs with the mutex released, so a slow server does not hold up lookups for other
  // sessions. Two callers may probe the same session at once; the later one simply overwrites the
  // entry.
  const bool yes = exec_core::probe_timeout(*conn);
  std::lock_guard lock(timeout_mu_);
  // Bounds the cache: the insert that finds 65 entries empties it first and leaves one. Losing an
  // entry costs only another probe.
  if (timeout_cache_.size() >= 65) timeout_cache_.clear();
  timeout_cache_[session_id] = {conn.get(), yes};
  return yes;
}

}  // namespace orv_api::ai::agent

namespace orv_api::ai::agent::run {

using orv_core::audit::Level;

// Takes St by reference and does not lock, so the caller must hold st_mu. Only the first server
// with this alias changes, and an unknown alias does nothing. Moving message inside the loop is
// fine because the function returns right after.
void Run::disable_server(St& s, std::string_view alias, std::string_view rule, std::string message) {
  for (auto& srv : s.servers) {
    if (srv.alias != alias) continue;
    srv.disabled = std::pair{std::string(rule), std::move(message)};
    emit(s, "server", Json{{"server", srv.to_json()}});
    return;
  }
}

// Takes st_mu itself, so callers must not hold it. The text is scanned before locking to keep the
// lock short, and an alias enters the flagged list only once.
void Run::note_output(const std::string& alias, std::string_view text) {
  const bool looks = inject::looks_like_instruction(text);
  std::lock_guard lock(st_mu);
  if (std::find(st.flagged.begin(), st.flagged.end(), alias) == st.flagged.end()) st.flagged.push_back(alias);
  st.injection_seen = looks;
  if (looks) {
    emit(st, "notice",
         Json{{"notice", "injectionHint"}, {"message", orv_i18n::Msg("be.api.ai.agent.noticeInjection").render()}});
  }
}

// An empty return means there was no card or its ticket was refused, so nothing ran. Stops, a lost
// connection and finished commands each come back as a ToolRes.
std::optional<ToolRes> Run::run_approved(const std::string& call_id, const std::string& tool, const Srv& server) {
  std::optional<Pending> card;
  {
    std::lock_guard lock(st_mu);
    // Taking the card out under the lock makes it single use: a second call finds nothing, and a
    // card whose ticket is refused below is gone too.
    card = std::exchange(st.card, std::nullopt);
  }
  if (!card) return std::nullopt;
  if (auto consumed = service->guard->consume(card->check_id, server.session_id, server.server_id, card->command);
      !consumed) {
    audit(Level::Warn, "agent.tool.rejected", &server,
          Json{{"reason", "ticket"}, {"code", std::string(consumed.error().code)}, {"toolCallId", call_id}});
    return std::nullopt;
  }
  // Falls back to "userStop" when no reason is recorded, for instance when the slot wait ended
  // empty without one.
  auto stop_result = [&](std::optional<std::string> reason) {
    ToolRes res = ToolRes::finish(reason.value_or("userStop"));
    res.is_error = true;
    return res;
  };
  if (auto s = stopped()) return stop_result(s);
  const auto shared_slots = service->slots();
  // The window says what an approved command waits for: another call holds
  // the tab's connection (an MCP request waiting for its decision, say).
  const auto waiting = [&] {
    std::lock_guard lock(st_mu);
    emit(st, "execWait", Json{{"toolCallId", call_id}, {"sessionId", server.session_id}});
  };
  // The guard is a local, so the slot stays held until this function returns by whichever path.
  // Without a slots object the command runs with no slot.
  std::optional<slots::SlotGuard> slot =
      shared_slots ? shared_slots->acquire(server.session_id, [this] { return stopped().has_value(); }, waiting)
                   : std::nullopt;
  if (shared_slots && !slot) return stop_result(stopped());
  // Looked up only after the slot wait, because the connection may have closed in the meantime.
  auto live = service->ssh->shared(server.session_id);
  if (!live || !live->conn || live->conn->is_closed()) {
    {
      std::lock_guard lock(st_mu);
      disable_server(st, server.alias, "connectionLost", "The connection of this server was lost.");
    }
    return reject(call_id, "run", "serverDisabled",
                  "Server " + server.alias + " is not available: The connection of this server was lost.");
  }
  const auto conn = live->conn;
  const bool has_timeout = service->remote_has_timeout(server.session_id, conn);
  const auto line = exec_core::command_line(card->command, card->script, has_timeout, limits.command_timeout_sec);
  const bool wrapped = line.wrapped;
  const std::string& text = line.sent;
  const std::int64_t started_ms = now_ms();
  std::stop_source stop;
  {
    std::lock_guard lock(st_mu);
    // The stop check and the callback are set under one lock. A stop recorded under it is
    // therefore either seen here or finds exec_stop_fire ready to call.
    if (st.stop) return stop_result(st.stop);
    // Copies of a stop_source share one state, so a request through this copy reaches the token
    // given to run_remote.
    st.exec_stop_fire = [stop]() mutable { stop.request_stop(); };
    set_state(st, "running");
    emit(st, "execStart", Json{{"toolCallId", call_id}, {"startedAt", started_ms},
                               {"actualCommand", wrapped ? Json(text) : Json(nullptr)}});
  }
  audit(Level::Info, "agent.exec.start", &server,
        Json{{"toolCallId", call_id},
             {"commandSha256", orv_ai::context::sha256_hex(card->command)},
             {"scriptSha256", card->script ? Json(orv_ai::context::sha256_hex(*card->script)) : Json(nullptr)},
             {"ranSha256", orv_ai::context::sha256_hex(text)},
             {"killAfterSec", wrapped ? Json(5) : Json(nullptr)},
             {"timeoutSec", limits.command_timeout_sec},
             {"channel", "exec"}});
  // Output reaches the window in pieces at most every 100 ms; the tail's lock
  // is taken before the run's, never the other way round.
  struct Tail {
    std::mutex mu;
    std::string out;
    std::string err;
    Clock::time_point last;
  } tail;
  tail.last = Clock::now();
  auto flush = [&](bool force) {
    const auto t = Clock::now();
    // Example: after a flush at 1000 ms, bytes arriving at 1060 ms wait and those at 1100 ms go
    // out. A clock that steps backwards also counts as too early.
    if (!force && (t < tail.last || t - tail.last < std::chrono::milliseconds(100))) return;
    tail.last = t;
    for (bool is_err : {false, true}) {
      std::string& pending = is_err ? tail.err : tail.out;
      if (pending.empty()) continue;
      // The exchange empties the buffer so no byte is sent twice. Raw output need not be valid
      // UTF-8, hence the lossy conversion before it goes into JSON.
      std::string piece = orv_core::utf8::lossy(std::exchange(pending, {}));
      std::lock_guard lock(st_mu);
      emit(st, "execOutput", Json{{"toolCallId", call_id}, {"stream", is_err ? "err" : "out"}, {"text", piece}});
    }
  };
  const auto begin = Clock::now();
  const auto ran = exec_core::run_remote(
      *conn, text, line.local_limit, stop.get_token(),
      [&](bool is_err, std::string_view bytes) {
        std::lock_guard lock(tail.mu);
        std::string& pending = is_err ? tail.err : tail.out;
        // Bounds the live view only; the final result is built from the captured bytes. A buffer
        // of 65000 bytes still accepts a 4000 byte chunk and grows to 69000, then drops further
        // chunks until a flush empties it.
        if (pending.size() <= 65535) pending.append(bytes);
        flush(false);
      },
      [&] {
        std::lock_guard lock(tail.mu);
        flush(true);
      },
      [this] { return stopped().has_value(); },
      [&] {
        std::lock_guard lock(tail.mu);
        flush(false);
      });
  const auto elapsed = Clock::now() - begin;
  {
    // The command has ended, so a later stop must not fire into it.
    std::lock_guard lock(st_mu);
    st.exec_stop_fire = nullptr;
  }
  const auto stop_reason = stopped();
  const std::uint64_t duration_ms = whole_ms(elapsed);
  // Stands in when the run produced no outcome, so the code below reads empty output and no exit
  // code. It must outlive the reference out.
  const orv_ssh::exec::ExecOutcome none;
  const auto& out = ran.outcome ? *ran.outcome : none;
  const bool aborted = ran.cancelled;
  const bool remote_timeout = exec_core::remote_timeout(wrapped, out, limits.command_timeout_sec, duration_ms);
  const bool timed_out = ran.timed_out || remote_timeout;
  // A timeout takes precedence: a run that was both aborted and timed out is reported as timed
  // out, not cancelled.
  const bool cancelled = aborted && !timed_out;
  const bool truncated = out.stdout_truncated || out.stderr_truncated;
  bool may_continue = false;
  std::optional<std::pair<std::string, std::string>> error;
  if (ran.failure_text) error = std::pair{std::string(ran.failure_code), *ran.failure_text};
  // Without an exit code or signal nobody knows whether the command ended, so it may still be
  // running. A closed connection becomes an error only if the run was not aborted and no earlier
  // failure was recorded.
  if (!error && conn->is_closed() && !out.exit_code && !out.signal) {
    if (!aborted) error = std::pair<std::string, std::string>{"connectionLost", "The connection was lost while the command ran."};
    may_continue = true;
  } else if (aborted && !out.exit_code && !out.signal) {
    // A command that reported its end is gone, whatever ended it.
    may_continue = true;
  } else {
    may_continue = error && error->first == "connectionLost";
  }
  output::Meta meta;
  if (out.exit_code) meta.exit_code = static_cast<std::int64_t>(*out.exit_code);
  meta.server = server.alias;
  meta.signal = out.signal;
  if (error) meta.error = error->first + ": " + error->second;
  meta.duration_ms = duration_ms;
  meta.timed_out = timed_out;
  meta.cancelled = cancelled;
  meta.may_continue = may_continue;
  meta.capture_truncated = truncated;
  orv_ai::redact::Options options;
  options.lang = lang;
  {
    std::lock_guard lock(st_mu);
    for (const auto& s : st.secrets) options.secrets.emplace_back(s.view());
  }
  const std::string envelope = short_id + "-" + orv_api::detail::uuid_v4_simple().substr(0, 8);
  const output::Sent sent = output::run(out.stdout_bytes, out.stderr_bytes, meta, limits.output_limit_kb * 1024,
                                        options, envelope);
  // Scans the captured bytes rather than the shaped text, up to 65536 of stdout and 16384 of
  // stderr. It has to come before injection_seen is read below.
  note_output(server.alias, orv_core::utf8::lossy(std::string_view(out.stdout_bytes).substr(0, 65536)) + "\n" +
                                orv_core::utf8::lossy(std::string_view(out.stderr_bytes).substr(0, 16384)));
  Json result = Json::object();
  result["exitCode"] = out.exit_code ? Json(*out.exit_code) : Json(nullptr);
  result["signal"] = out.signal ? Json(*out.signal) : Json(nullptr);
  result["durationMs"] = duration_ms;
  result["timedOut"] = timed_out;
  result["cancelled"] = cancelled;
  result["truncatedCapture"] = truncated;
  result["remoteMayContinue"] = may_continue;
  result["bytes"] = Json{{"out", out.stdout_bytes.size()}, {"err", out.stderr_bytes.size()}};
  if (error) result["error"] = Json{{"code", error->first}, {"message", error->second}};
  Json redacted = Json::object();
  for (const auto& [rule, n] : sent.counts) redacted[rule] = n;
  bool injection = false;
  {
    std::lock_guard lock(st_mu);
    injection = st.injection_seen;
    keep_raw(st, Raw{call_id, out.stdout_bytes, out.stderr_bytes, truncated});
    // Only a failure to run counts towards the streak. A command that exits with 1 and no error
    // still adds a step and resets failure_streak to 0.
    if (!error) {
      st.steps += 1;
      st.execs += 1;
      st.failure_streak = 0;
    } else {
      st.failure_streak += 1;
    }
    // Carries the same text that is returned to the model at the end, so the window can show what
    // was sent.
    Json sent_json{{"toolCallId", call_id}, {"text", sent.text},         {"sha256", sent.sha256},
                   {"chars", sent.chars},    {"truncated", sent.truncated}, {"redacted", redacted},
                   {"vaultHit", sent.vault_hit}, {"injectionHint", injection}, {"withheld", sent.withheld}};
    emit(st, "execEnd", Json{{"toolCallId", call_id}, {"result", result}, {"sent", std::move(sent_json)}});
    if (may_continue) {
      emit(st, "notice", Json{{"notice", "remoteMayContinue"},
                              {"message", orv_i18n::Msg("be.api.ai.agent.noticeRemoteMayContinue").render()}});
    }
    // Once a stop is recorded the state is left alone, so "observing" cannot overwrite it.
    if (!st.stop) set_state(st, "observing");
    emit_budget(st);
  }
  audit(!error && !cancelled && !timed_out ? Level::Info : Level::Warn, "agent.exec.end", &server,
        Json{{"toolCallId", call_id},
             {"exitCode", result["exitCode"]},
             {"signal", result["signal"]},
             {"durationMs", duration_ms},
             {"bytes", result["bytes"]},
             {"truncatedCapture", truncated},
             {"timedOut", timed_out},
             {"cancelled", cancelled},
             {"sentSha256", sent.sha256},
             {"sentChars", sent.chars},
             {"redacted", redacted},
             {"injectionHint", injection},
             {"leftover", may_continue ? Json("possible") : Json(nullptr)},
             {"error", error ? Json(error->first) : Json(nullptr)},
             {"tool", tool},
             {"remoteTimeout", wrapped}});
  // These two errors put the server out of use for the run; other errors leave it available.
  if (error && (error->first == "execRefused" || error->first == "connectionLost")) {
    std::lock_guard lock(st_mu);
    disable_server(st, server.alias, error->first, error->second);
  }
  // A stop wins over the output, which the window has already received through execEnd.
  if (stop_reason) return stop_result(stopped());
  // The error flag means the command could not be run properly; a non-zero exit code alone does
  // not set it.
  return ToolRes::result(sent.text, error.has_value());
}

}  // namespace orv_api::ai::agent::run
