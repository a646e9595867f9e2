// Two questions asked about a live terminal over a separate exec channel of
// its connection, without typing into it: which folder its shell is in (the
// file browser follows it) and what runs in its foreground (the close and
// disconnect warnings).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_ssh/exec.hpp"
#include "orv_ssh/facts.hpp"

namespace orv_api::ssh {

namespace {

using orv_ssh::facts::ShellCwd;

std::uint64_t whole_ms(Clock::duration d) {
  // Fractions are cut off, so 1.9 ms gives 1. The duration must not be negative, because the
  // result is unsigned.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool flag(const Args& args, std::size_t i) {
  const Json& v = args.at(i);
  // Any value that is not a boolean counts as false, including 1 and "true".
  return v.is_boolean() && v.get<bool>();
}

// The folder query's failure texts are fixed by the connection; anything
// else is "other".
std::string reason_of(std::string_view error) {
  // Compared by prefix, because a refusal may carry further text; the tests below need the whole
  // text to match.
  if (error.starts_with(orv_ssh::exec::kExecRefused)) return "exec-refused";
  if (error == orv_ssh::exec::kTimeout) return "timeout";
  if (error == orv_ssh::exec::kWindowsHost) return "windows";
  if (error == "no shell folder") return "no-shell";
  if (error == "more than one terminal on this connection") return "ambiguous";
  return "other";
}

Json folder_answer(bool detail, const CwdOutcome& outcome) {
  const auto* found = std::get_if<ShellCwd>(&outcome);
  // Without detail a failure is a bare null and its reason is not passed on.
  if (!detail) return found ? Json(found->path) : Json(nullptr);
  Json out = Json::object();
  if (!found) {
    out["path"] = nullptr;
    // An outcome that is not a folder holds the short reason text.
    out["reason"] = std::get<std::string>(outcome);
    return out;
  }
  out["path"] = found->path;
  out["climbed"] = found->climbed;
  out["source"] = found->kind == orv_ssh::facts::ShellKind::Tmux ? "tmux" : "proc";
  out["kind"] = std::string(orv_ssh::facts::kind_name(found->kind));
  return out;
}

// Runs the folder script and picks this terminal's folder. The terminal
// device is remembered once it is certain (the only login shell), and
// forgotten when it no longer leads to a folder.
std::expected<ShellCwd, std::string> detect_folder(Connection& conn, Session& session,
                                                   const std::optional<std::string>& remembered,
                                                   std::optional<Clock::duration> idle) {
  auto output = conn.run_cwd_script();
  if (!output) return std::unexpected(std::move(output.error()));

  // The terminal is chosen in a fixed order: the remembered one, then the only login shell, then
  // the best match by idle time. If none applies the hint stays empty and parse_cwd has to decide
  // without it.
  std::optional<std::string> hint = remembered;
  if (!hint) {
    const auto shells = orv_ssh::facts::parse_shells(*output);
    if (shells.size() == 1) {
      hint = shells.front().tty;
      session.live.lock()->detect_hint = hint;
    } else if (shells.size() > 1 && idle) {
      // Whole seconds, cut off: 4.9 s counts as 4.
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*idle).count();
      if (const auto* pick = orv_ssh::facts::pick_by_idle(shells, static_cast<std::uint64_t>(secs))) {
        // Used for this query only. A match by idle time is a guess, so it is not stored as
        // detect_hint.
        hint = pick->tty;
      }
    }
  }
  auto found = orv_ssh::facts::parse_cwd(*output, hint);
  if (!found && found.error() == "no shell folder" && remembered) {
    auto live = session.live.lock();
    // Compared first so that a hint set by someone else in the meantime is kept. With the hint
    // gone, the next query chooses again from the list of shells.
    if (live->detect_hint == remembered) live->detect_hint.reset();
  }
  return found;
}

}  // namespace

Reply ServiceState::cwd_channel(std::string_view, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  const bool detail = flag(args, 1);
  const std::shared_ptr<Session> session = this->session(*id);
  if (!session) return Json(nullptr);
  // Taken before waiting for the lock, because the cache test below compares it with the start of
  // the detection.
  const auto request_start = Clock::now();

  std::shared_ptr<Connection> conn;
  // A shared pointer, so the mutex still exists while it is held here even if the session lets go
  // of it.
  std::shared_ptr<std::mutex> cwd_lock;
  {
    // Only the pointers are copied under this lock. It is released before the script runs, so the
    // terminal is not held up by a slow server.
    auto live = session->live.lock();
    if (!live->shell) return Json(nullptr);
    conn = live->conn;
    cwd_lock = live->cwd_lock;
  }
  if (!conn || conn->is_closed()) return Json(nullptr);
  if (conn->is_windows_host()) return folder_answer(detail, std::string("windows"));

  // Requests for one terminal queue up here. Say A detects from 0 s while B arrives at 1 s and C
  // at 2 s. B finds A's result too old and detects again from 5 s; C then takes B's result, as 5
  // is not before 2.
  std::lock_guard one_at_a_time(*cwd_lock);
  std::optional<std::string> remembered;
  {
    auto live = session->live.lock();
    // A detection that started after this request arrived answers it too.
    if (live->cwd_cache && live->cwd_cache->started >= request_start) {
      return folder_answer(detail, live->cwd_cache->outcome);
    }
    remembered = live->detect_hint;
  }
  // Read before the detection, which may itself meet the first refusal. That first one is still
  // audited, while later ones on the same connection are not.
  const bool refused_before = conn->exec_refused();
  const auto started = Clock::now();
  std::optional<Clock::duration> idle;
  {
    auto out = session->out.lock();
    // The time since the terminal last printed, compared with the idle times of the login shells.
    // Without any output yet, no match by idle time is tried.
    if (out->last_output) idle = started - *out->last_output;
  }

  auto found = detect_folder(*conn, *session, remembered, idle);
  CwdOutcome outcome = found ? CwdOutcome(std::move(*found)) : CwdOutcome(reason_of(found.error()));
  // Failures are cached like folders, so waiting requests do not repeat a query that just failed.
  // The stored time is when the detection began, not when it ended.
  session->live.lock()->cwd_cache = CwdCache{started, outcome};

  const auto* reason = std::get_if<std::string>(&outcome);
  if (!refused_before && !(reason && *reason == "windows")) {
    Json audit = Json::object();
    audit["purpose"] = "cwd";
    audit["ok"] = reason == nullptr;
    if (reason) audit["reason"] = *reason;
    audit["durationMs"] = whole_ms(Clock::now() - started);
    core()->audit->info("ssh.exec", {.conn_id = std::string(*id),
                                     .server = session->server_ref,
                                     .user = session->user_ref,
                                     .detail = std::move(audit)});
  }
  return folder_answer(detail, outcome);
}

// A null answer means the question could not be answered, while an empty list means it was and no
// process was found.
Reply ServiceState::foreground_channel(std::string_view, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  const bool disconnect_check = flag(args, 1);
  const std::shared_ptr<Session> session = this->session(*id);
  if (!session) return Json(nullptr);

  std::shared_ptr<Connection> conn;
  {
    auto live = session->live.lock();
    if (!live->shell) return Json(nullptr);
    conn = live->conn;
  }
  if (!conn || conn->is_closed() || conn->is_windows_host()) return Json(nullptr);

  const auto started = Clock::now();
  const auto found = conn->foreground_processes(disconnect_check);
  const std::size_t count = found ? found->size() : 0;
  // Holds only success and count: "true:2" for two processes, "false:0" for a failed query. One
  // program replacing another leaves it unchanged.
  const std::string summary = std::string(found ? "true" : "false") + ":" + std::to_string(count);

  bool repeated = false;
  if (disconnect_check) {
    auto live = session->live.lock();
    // Keeps repeated disconnect checks from filling the audit log. After "true:0", another
    // "true:0" is not logged but "true:1" is. Close checks do not take part and are logged each
    // time.
    repeated = live->disconnect_summary == summary;
    live->disconnect_summary = summary;
  }
  if (!repeated) {
    Json audit = Json::object();
    audit["purpose"] = disconnect_check ? "disconnect-check" : "close-check";
    audit["ok"] = found.has_value();
    audit["count"] = count;
    audit["durationMs"] = whole_ms(Clock::now() - started);
    core()->audit->info("ssh.exec", {.conn_id = std::string(*id),
                                     .server = session->server_ref,
                                     .user = session->user_ref,
                                     .detail = std::move(audit)});
  }
  if (!found) return Json(nullptr);
  Json list = Json::array();
  for (const auto& p : *found) {
    list.push_back(Json{{"tty", p.tty}, {"stat", p.stat}, {"elapsed", p.elapsed}, {"command", p.command}});
  }
  return list;
}

}  // namespace orv_api::ssh
