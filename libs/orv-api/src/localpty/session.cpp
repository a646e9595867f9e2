// Local sessions: the start, the writer, the output pump, the end.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "localpty/inner.hpp"
#include "orv_api/output_trim.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/log.hpp"
#include "orv_ssh/ledger.hpp"

namespace orv_api::localpty {

namespace {

constexpr std::string_view kTarget = "localpty";
constexpr std::chrono::milliseconds kRecvWait{100};
constexpr std::chrono::milliseconds kStallPoll{10};
constexpr std::chrono::seconds kExitWait{3};
constexpr std::chrono::milliseconds kExitPoll{20};

std::uint16_t clamp_dim(const Json& start, const char* key, double fallback, double lo, double hi) {
  double v = fallback;
  if (start.is_object()) {
    if (auto it = start.find(key); it != start.end() && it->is_number()) v = it->get<double>();
  }
  if (std::isnan(v)) v = fallback;
  return static_cast<std::uint16_t>(std::trunc(std::clamp(v, lo, hi)));
}

Json exit_code_json(const orv_pty::PtyExit& exit) {
  if (!exit.code) return nullptr;
  return static_cast<std::int32_t>(*exit.code);
}

}  // namespace


// ---- Input queue --------------------------------------------------------------

bool InputQueue::submit(std::string_view bytes, orv_pty::Pty& pty) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  if (!blocks_.empty() || writing_) {
    queue_locked(bytes, false);
    return true;
  }
  // Typing is echoed sooner without a hand-over to the writer thread.
  writing_ = true;
  lock.unlock();
  auto wrote = pty.try_write(bytes);
  lock.lock();
  writing_ = false;
  if (!wrote) {
    // As when the writer thread fails: later input is dropped.
    closed_ = true;
    blocks_.clear();
    ready_.notify_all();
    return false;
  }
  // Blocks queued meanwhile come after the rest of this input, and wait for
  // the writer thread either way. With nothing left it is not woken: a wake
  // per key would cost every keystroke a futex call and a switch.
  if (!closed_) queue_locked(bytes.substr(*wrote), true);
  if (!blocks_.empty()) ready_.notify_all();
  return true;
}

void InputQueue::queue_locked(std::string_view bytes, bool front) {
  if (bytes.empty()) return;
  std::vector<std::string> split;
  for (std::size_t at = 0; at < bytes.size(); at += kInputBlock) split.emplace_back(bytes.substr(at, kInputBlock));
  if (front) {
    blocks_.insert(blocks_.begin(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
  } else {
    blocks_.insert(blocks_.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
  }
  ready_.notify_all();
}

std::optional<std::string> InputQueue::pop() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [&] { return closed_ || (!blocks_.empty() && !writing_); });
  if (closed_ || blocks_.empty()) return std::nullopt;
  std::string b = std::move(blocks_.front());
  blocks_.pop_front();
  writing_ = true;
  return b;
}

void InputQueue::written() {
  std::lock_guard lock(mu_);
  writing_ = false;
}

void InputQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  blocks_.clear();
  ready_.notify_all();
}

// ---- Session ------------------------------------------------------------------

Session::Session(std::string k, std::string kd, std::unique_ptr<ShellMeta> m,
                 std::unique_ptr<orv_pty::Pty> p, Clock::time_point now, std::string owner,
                 std::uint16_t c, std::uint16_t r)
    : id("lp-" + k),
      key(std::move(k)),
      kind(std::move(kd)),
      meta(std::move(m)),
      pty(std::move(p)),
      out{output_log::OutputLog(kStallLimit, now), std::move(owner)},
      input(std::make_shared<InputQueue>()),
      status(Json{{"ptyId", id}, {"state", "running"}}),
      cols(c),
      rows(r) {}

Session::~Session() = default;

std::uint16_t start_cols(const Json& start) { return clamp_dim(start, "cols", kDefaultCols, 10, 1000); }
std::uint16_t start_rows(const Json& start) { return clamp_dim(start, "rows", kDefaultRows, 2, 1000); }

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  struct stat st{};
  if (::stat(home, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(home);
}

std::shared_ptr<Session> Inner::session(std::string_view id) const {
  std::lock_guard lock(sessions_mu);
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : it->second;
}

std::size_t Inner::running_shells() const {
  std::lock_guard lock(sessions_mu);
  std::size_t n = 0;
  for (const auto& [id, s] : sessions) {
    if (!s->meta) continue;
    std::lock_guard status_lock(s->status_mu);
    if (s->status.value("state", "") == "running") ++n;
  }
  return n;
}

std::size_t Inner::cli_tabs() const {
  std::lock_guard lock(sessions_mu);
  return static_cast<std::size_t>(std::ranges::count_if(sessions, [](const auto& e) { return !e.second->meta; }));
}

void Inner::finish_files(Session& s) {
  if (s.meta || s.cleaned.exchange(true)) return;
  mcp::cli::cleanup(tabs_dir, s.key);
  cli_link()->revoke(s.key);
}

void Inner::close_shell(Session& s, const orv_pty::PtyExit& exit, std::string_view reason) {
  if (!s.meta || s.meta->closed.exchange(true)) return;
  if (s.meta->tap) s.meta->tap->close(reason);
  core->audit->info("local.close",
                    orv_core::audit::AuditFields{
                        s.id, s.meta->server, std::nullopt,
                        Json{{"shell", s.meta->shell_id}, {"exitCode", exit_code_json(exit)}, {"reason", reason}}});
}

namespace {

void writer_loop(const std::shared_ptr<Session>& s, const std::shared_ptr<InputQueue>& queue) {
  while (auto block = queue->pop()) {
    const bool ok = s->pty->write(*block).has_value();
    queue->written();
    if (!ok) {
      queue->close();
      return;
    }
  }
}

void release_input(Session& s) {
  std::lock_guard lock(s.input_mu);
  if (s.input) s.input->close();
  s.input.reset();
}

// Pushes a decoded batch into the log and sends it to the owner; `always`
// sends even while the log is detached; `starts_history`: all earlier output
// has scrolled past the terminal's history (the log forgets it). True when the output window is still
// open afterwards: acknowledgements and attaches only ever open it further,
// so the pump's next flow check need not take the lock again.
bool deliver(Inner& inner, Session& s, std::string text, bool always, bool starts_history = false) {
  // The window's share of the page comes first.
  const std::uint64_t units = orv_ssh::ledger::utf16_units(text);
  std::optional<std::string> paced;
  {
    std::lock_guard lock(s.out_mu);
    if (always || !s.out.log.stalled()) paced = s.out.owner;
  }
  if (paced) inner.pacer->acquire(*paced, s.id, units, Clock::now() + kStallLimit, [&] { return s.closed.load(); });
  std::lock_guard lock(s.out_mu);
  const bool send = s.out.owner && (always || !s.out.log.stalled());
  if (paced && (!send || *s.out.owner != *paced)) inner.pacer->release(*paced, s.id, units);
  if (starts_history) s.out.log.history_starts();
  const std::uint64_t seq = s.out.log.push(std::move(text));
  if (send) inner.core->sink->emit_to(*s.out.owner, "localpty:data", {Json(s.id), Json(s.out.log.last_text()), Json(seq)});
  return s.out.log.stalled() || s.out.log.unacked_bytes() <= kWindowBytes;
}

// Output the recording and the agent see whole; the page, less what its
// terminal could never show. `starts_history` is set when lines were left out.
std::string taken(Session& s, OutputTrim& trim, std::string text, bool& starts_history) {
  if (s.meta && s.meta->tap) s.meta->tap->output(text);
  std::uint32_t rows = 0;
  {
    std::lock_guard lock(s.size_mu);
    rows = s.rows;
  }
  starts_history = trim.trim(text, rows);
  const std::uint64_t kept = trim.kept_lines();
  std::lock_guard lock(s.out_mu);
  s.out.log.keep_lines(kept);
  return text;
}

// The first batch of `carry`, taken off it.
std::string next_piece(std::string& carry) {
  if (carry.size() <= kBatchBytes) return std::exchange(carry, std::string());
  const std::size_t size = piece_size(carry, kBatchBytes);
  std::string piece = carry.substr(0, size);
  carry.erase(0, size);
  return piece;
}

void pump(const std::shared_ptr<Inner>& inner, const std::shared_ptr<Session>& s, orv_pty::flow::Receiver rx) {
  orv_core::utf8::Decoder decoder;
  OutputTrim trim(0, [core = inner->core] {
    auto settings = core->settings.load();
    return settings ? std::uint64_t{settings->terminal.scrollback} : std::uint64_t{10000};
  });
  bool open = false;  // the window was seen open since the last push
  // What was taken from the terminal but not yet pushed: it goes a batch at
  // a time, each after the window is seen open, as what is read next does.
  std::string carry;
  bool carry_starts_history = false;
  for (;;) {
    if (s->closed) return;
    std::optional<std::string> detached_to;
    bool held = false;
    if (!std::exchange(open, false)) {
      std::lock_guard lock(s->out_mu);
      auto& log = s->out.log;
      if (!log.stalled()) {
        held = log.unacked_bytes() > kWindowBytes;
        if (held && log.tick(inner->now(), true) && s->out.owner) detached_to = s->out.owner;
      }
    }
    if (detached_to) inner->core->sink->emit_to(*detached_to, "localpty:detached", {Json(s->id)});
    if (held) {
      std::this_thread::sleep_for(kStallPoll);
      continue;
    }
    if (!carry.empty()) {
      open = deliver(*inner, *s, next_piece(carry), false, std::exchange(carry_starts_history, false));
      continue;
    }
    auto got = rx.recv_timeout(kRecvWait);
    if (std::holds_alternative<orv_pty::flow::Disconnected>(got)) break;
    if (std::holds_alternative<orv_pty::flow::Timeout>(got)) {
      // The program has ended while something it started still holds the
      // terminal: end that too, so that the output ends.
      if (s->pty->try_wait()) s->pty->kill_tree();
      continue;
    }
    std::string batch = std::move(std::get<orv_pty::flow::Block>(got));
    // Everything queued goes in one text, so that a flood's lines the page
    // could never show are left out before they travel.
    while (batch.size() < kWindowBytes) {
      auto more = rx.try_recv();
      if (!more) break;
      batch += *more;
    }
    std::string text;
    if (!decoder.pending() && orv_core::utf8::is_valid(batch)) {
      text = std::move(batch);  // the usual case: the decoder would only copy it
    } else {
      decoder.feed(batch, text);
    }
    if (text.empty()) {
      open = true;  // nothing was pushed
      continue;
    }
    carry = taken(*s, trim, std::move(text), carry_starts_history);
    open = true;  // nothing was pushed yet
  }
  if (s->closed) return;
  while (!carry.empty() && !s->closed) {
    deliver(*inner, *s, next_piece(carry), false, std::exchange(carry_starts_history, false));
  }
  if (decoder.pending()) {
    std::string text;
    decoder.finish(text);
    bool starts_history = false;
    std::string rest = taken(*s, trim, std::move(text), starts_history);
    deliver(*inner, *s, std::move(rest), true, starts_history);
  }
  const auto deadline = Clock::now() + kExitWait;
  while (!s->pty->try_wait() && !s->closed && Clock::now() < deadline) std::this_thread::sleep_for(kExitPoll);
  // Also reaps the program and ends whatever of its session is left.
  const orv_pty::PtyExit exit = s->pty->kill_tree();
  if (s->closed) return;
  release_input(*s);
  inner->close_shell(*s, exit, "shell exited");
  inner->finish_files(*s);
  Json status{{"ptyId", s->id}, {"state", "exited"}, {"exitCode", exit_code_json(exit)}};
  {
    std::lock_guard lock(s->status_mu);
    s->status = status;
  }
  inner->core->sink->emit("localpty:state", {std::move(status)});
}

}  // namespace

std::optional<std::string> Inner::spawn_session(const std::string& owner, const std::string& kind,
                                                const std::string& key, const std::string& program,
                                                std::vector<std::string> args,
                                                std::map<std::string, std::string> env,
                                                const std::string& cwd, const Json& start,
                                                std::unique_ptr<ShellMeta> meta) {
  const std::uint16_t cols = start_cols(start);
  const std::uint16_t rows = start_rows(start);
  auto started = orv_pty::Pty::spawn(
      orv_pty::Launch{program, std::move(args), cwd, std::move(env), cols, rows});
  if (!started) return std::nullopt;
  auto s = std::make_shared<Session>(key, kind, std::move(meta), std::move(started->first), now(), owner,
                                     cols, rows);
  {
    std::lock_guard lock(sessions_mu);
    sessions.emplace(s->id, s);
  }
  auto self = shared_from_this();
  std::shared_ptr<InputQueue> queue = s->input;
  try {
    std::thread([s, queue] { writer_loop(s, queue); }).detach();
    std::thread([self, s, rx = std::move(started->second)]() mutable { pump(self, s, std::move(rx)); }).detach();
  } catch (const std::system_error& e) {
    // No session may stay that no thread serves.
    orv_diag::warn(kTarget, "could not start the session threads", {{"error", e.what()}});
    end(s->id);
    return std::nullopt;
  }
  return s->id;
}

void Inner::end(std::string_view id) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(sessions_mu);
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    s = it->second;
    sessions.erase(it);
  }
  s->closed = true;
  pacer->forget(s->id);
  release_input(*s);
  const orv_pty::PtyExit exit = s->pty->kill_tree();
  close_shell(*s, exit, "closed by user");
  finish_files(*s);
}

}  // namespace orv_api::localpty
