/*
 * Records one terminal session to a file through a writer thread of its own. output, input and
 * resize format event lines and append them to `pending` under Shared's lock; the writer swaps
 * that buffer out in drain and writes it without the lock, so disk delays do not hold up the
 * session. Channel carries wake, flush and stop messages to the writer. The first failure is
 * stored in the state and ends recording while the session goes on. After close, the thread is
 * joined by flush or by the destructor.
 */
#include "orv_rec/recording.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <optional>

#include "fsio.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/cast.hpp"
#include "orv_rec/redact.hpp"
#include "orv_rec/write_errors.hpp"

namespace orv_rec::recorder {

using orv_core::Json;
using orv_core::audit::Level;

std::int64_t epoch_ms_now() { return write_errors::epoch_ms_now(); }

namespace {

// What emit decided while the lock was held; handle acts on it after the lock is released.
enum class Outcome { Accepted, LimitReached, TooSlow };

// One-time signal from the writer to a waiting flush. It is shared, so a caller that gives up at
// its deadline leaves a valid object for the writer to set.
struct Ack {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void set() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
};

// Wake and Flush both drain the buffer, and Flush also answers its caller. Stop leaves the loop,
// after which a last drain runs.
enum class MsgKind { Wake, Flush, Stop };

struct Msg {
  MsgKind kind;
  std::shared_ptr<Ack> ack;
};

}  // namespace

// Message queue owned jointly by the recording and its thread. The destructor sets `senders_gone`;
// the writer sets the other two flags as it leaves.
struct SessionRecording::Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Msg> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
  // Writer thread has returned.
  bool finished = false;
  std::condition_variable finished_cv;

  bool send(Msg msg) {
    std::lock_guard lock(mu);
    // Refusing messages once the writer has left keeps a flush from waiting for an answer that
    // nobody would give.
    if (receiver_gone) return false;
    queue.push_back(std::move(msg));
    cv.notify_one();
    return true;
  }
};

// State shared by the session's threads and the writer. emit sends to the channel while holding
// this lock, so the order is Shared's lock first, then the channel's; taking them the other way
// round could deadlock.
struct SessionRecording::Shared {
  RecordingConfig cfg;

  struct State {
    std::string pending;
    redact::InputRedactor redactor;
    std::optional<std::string> failed;
    // Size of the header plus the lines accepted so far, including those not yet written.
    std::uint64_t bytes = 0;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    bool closed = false;
    bool limited = false;
  };
  std::mutex mu;
  State state;
  // Bytes taken out of `pending` whose write has not returned yet; emit adds them to the backlog.
  std::atomic<std::uint64_t> in_flight{0};
  // Set while a Wake is on its way, so a fast session does not fill the queue with them; drain
  // clears it.
  std::atomic<bool> wake_sent{false};

  std::int64_t now() const { return cfg.clock ? cfg.clock() : epoch_ms_now(); }

  void audit(Level level, std::string_view event, Json detail) const {
    if (!cfg.audit) return;
    auto fields = cfg.fields.clone();
    fields.detail = std::move(detail);
    cfg.audit->log(level, event, std::move(fields));
  }

  // Only the first failure is stored and reported. Waiting lines are dropped, because drain writes
  // nothing more once `failed` is set. Must be called without the lock, which it takes itself; the
  // callback and the audit entry run after it is released.
  void fail(const IoError& error, bool cut) {
    const std::string text = error.display();
    {
      std::lock_guard lock(mu);
      if (state.failed) return;
      state.failed = text;
      state.pending.clear();
      state.pending.shrink_to_fit();
    }
    if (cfg.on_write_error) cfg.on_write_error(cfg.dir, error, cut);
    std::string logged = text;
    // If the text is one of these two translatable messages, the audit log gets its Korean form;
    // other error texts are logged unchanged.
    for (const char* key : {"be.rec.fileNotOpen", "be.rec.tooSlow"}) {
      const orv_i18n::Msg msg(key);
      if (msg.recognizes(text)) logged = msg.render_in("ko");
    }
    Json detail = Json::object();
    detail["file"] = cfg.file;
    detail["error"] = logged;
    audit(Level::Error, "session.record.error", std::move(detail));
  }

  // Called with `mu` held.
  Outcome emit(Channel& channel, char code, std::string_view text, bool forced) {
    State& s = state;
    // After the limit, lines are dropped silently and the caller sees success; only a forced
    // marker still gets through.
    if (!forced && s.limited) return Outcome::Accepted;
    const std::string line = cast::event_line(cast::event_time(now(), cfg.started_ms), code, text);
    // With a limit of 1000 and 980 bytes so far, a line of 30 is dropped and the marker takes its
    // place. The marker itself skips this check, so the file can end slightly above the limit.
    if (!forced && s.bytes + line.size() > cfg.max_bytes) {
      s.limited = true;
      emit(channel, 'm', cast::size_limit_marker(cfg.max_bytes), true);
      return Outcome::LimitReached;
    }
    s.pending += line;
    s.bytes += line.size();
    // Counts both waiting bytes and those being written, as both are still in memory. This bounds
    // the memory used when the disk cannot keep up.
    if (s.pending.size() + in_flight.load() > kBacklogLimit) return Outcome::TooSlow;
    // exchange lets one call through until the next drain; smaller amounts wait for the writer's
    // regular interval.
    if (s.pending.size() >= kWakeAt && !wake_sent.exchange(true)) {
      channel.send(Msg{MsgKind::Wake, nullptr});
    }
    return Outcome::Accepted;
  }

  void handle(Outcome outcome, std::uint64_t bytes) {
    if (outcome == Outcome::LimitReached) {
      Json detail = Json::object();
      detail["file"] = cfg.file;
      detail["bytes"] = bytes;
      detail["limitBytes"] = cfg.max_bytes;
      audit(Level::Warn, "session.record.limit", std::move(detail));
    } else if (outcome == Outcome::TooSlow) {
      // What was written stays; the writer ends the file with the marker.
      fail(IoError::message(orv_i18n::Msg("be.rec.tooSlow").render()), true);
    }
  }
};

namespace {

using Shared = SessionRecording::Shared;

std::error_code write_bytes(const Shared& sh, int fd, std::string_view bytes) {
  return sh.cfg.write ? sh.cfg.write(fd, bytes) : fsio::write_all(fd, bytes);
}

// The writer's open file and the offset up to which it holds whole lines.
struct Output {
  orv_core::UniqueFd fd;
  std::uint64_t whole = 0;
};

// Ends a failed recording's file: the cut marker after the last whole line
// when it fits, never a part of it; then the file is closed.
void end_cut(Shared& sh, Output& out) {
  const std::string marker = cast::event_line(cast::event_time(sh.now(), sh.cfg.started_ms), 'm',
                                              cast::kCutMarker);
  if (write_bytes(sh, out.fd.get(), marker)) (void)fsio::cut_to_whole_line(out.fd.get(), out.whole, marker);
  // An empty descriptor tells later drains that the file has already been ended, so the marker is
  // tried once.
  out.fd.reset();
}

// Runs on the writer thread alone, which is why the file itself needs no lock. The buffer is
// swapped out under the lock and written outside it.
void drain(Shared& sh, Output& out) {
  std::string taken;
  {
    std::lock_guard lock(sh.mu);
    // Cleared in the same locked section that takes the buffer, so a line added afterwards can
    // send a new Wake and none is lost.
    sh.wake_sent.store(false);
    if (!sh.state.pending.empty() && !sh.state.failed) {
      taken.swap(sh.state.pending);
      // Raised before the lock is released, so emit never sees the taken bytes missing from the
      // backlog.
      sh.in_flight.fetch_add(taken.size());
    }
  }
  if (!taken.empty()) {
    if (out.fd) {
      const auto ec = write_bytes(sh, out.fd.get(), taken);
      sh.in_flight.fetch_sub(taken.size());
      if (!ec) {
        out.whole += taken.size();
      } else {
        // A full disk takes part of the buffer: the file goes back to the
        // end of the last line that reached it whole.
        const auto end = fsio::cut_to_whole_line(out.fd.get(), out.whole, taken);
        if (end) out.whole = *end;
        // Sets `failed`, which the check below reads to add the cut marker. If the end of the last
        // whole line is unknown, the file is closed next, without a marker.
        sh.fail(IoError{ec, {}}, end.has_value());
        if (!end) out.fd.reset();
      }
    } else {
      sh.in_flight.fetch_sub(taken.size());
      sh.fail(IoError::message(orv_i18n::Msg("be.rec.fileNotOpen").render()), false);
    }
  }
  bool failed = false;
  {
    // Read afresh because a session thread may have set the failure for a backlog that grew too
    // large; the file is then ended here, by the thread that owns it.
    std::lock_guard lock(sh.mu);
    failed = sh.state.failed.has_value();
  }
  if (failed && out.fd) end_cut(sh, out);
}

// The folder, the new file and its whole header. A header that does not go
// in whole leaves no file: it would hold nothing a player can read.
std::expected<orv_core::UniqueFd, std::error_code> create_file(const Shared& sh) {
  if (auto ec = fsio::make_dirs(sh.cfg.dir)) return std::unexpected(ec);
  // O_EXCL refuses a name that already exists, so the unlink below can only concern a file created
  // here. O_NOFOLLOW refuses a symbolic link as the last part of the path, and mode 0600 limits
  // access to the owner.
  orv_core::UniqueFd fd(::open(sh.cfg.path.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
  if (auto ec = write_bytes(sh, fd.get(), sh.cfg.header)) {
    fd.reset();
    ::unlink(sh.cfg.path.c_str());
    return std::unexpected(ec);
  }
  return fd;
}

void writer_thread(const std::shared_ptr<Shared>& sh,
                   const std::shared_ptr<SessionRecording::Channel>& ch) {
  Output out;
  if (auto created = create_file(*sh)) {
    out.fd = std::move(*created);
    out.whole = sh->cfg.header.size();
  } else {
    // The loop still runs without a file, so flush calls get their answers and Stop is received.
    sh->fail(IoError{created.error(), {}}, false);
  }
  for (;;) {
    std::optional<Msg> msg;
    {
      std::unique_lock lock(ch->mu);
      // A timeout leaves `msg` empty, which drains as a Wake does; small amounts of output thus
      // reach the file once per interval.
      ch->cv.wait_for(lock, sh->cfg.flush_every,
                      [&] { return !ch->queue.empty() || ch->senders_gone; });
      if (!ch->queue.empty()) {
        msg = std::move(ch->queue.front());
        ch->queue.pop_front();
      } else if (ch->senders_gone) {
        // Checked only with an empty queue, so messages sent before the recording was dropped are
        // still served.
        break;
      }
    }
    if (!msg || msg->kind == MsgKind::Wake) {
      drain(*sh, out);
    } else if (msg->kind == MsgKind::Flush) {
      drain(*sh, out);
      if (msg->ack) msg->ack->set();
    } else {
      break;
    }
  }
  // close marks the state closed before it sends Stop, so this last drain picks up all lines
  // accepted before it.
  drain(*sh, out);
  if (out.fd) {
    ::futimens(out.fd.get(), nullptr);
    out.fd.reset();
  }
  std::deque<Msg> left;
  {
    std::lock_guard lock(ch->mu);
    // From here send refuses. Flushes already queued are answered below, so they do not wait until
    // their deadline.
    ch->receiver_gone = true;
    left.swap(ch->queue);
  }
  for (auto& m : left) {
    if (m.ack) m.ack->set();
  }
  std::lock_guard lock(ch->mu);
  // Set last, so a flush that sees it can join the thread with hardly any wait.
  ch->finished = true;
  ch->finished_cv.notify_all();
}

}  // namespace

std::expected<std::shared_ptr<SessionRecording>, IoError> SessionRecording::spawn(
    RecordingConfig config, OnClose on_close) {
  std::shared_ptr<SessionRecording> rec(new SessionRecording());
  rec->shared_ = std::make_shared<Shared>();
  rec->shared_->cfg = std::move(config);
  // The header counts toward the size limit.
  rec->shared_->state.bytes = rec->shared_->cfg.header.size();
  rec->shared_->state.cols = rec->shared_->cfg.cols;
  rec->shared_->state.rows = rec->shared_->cfg.rows;
  rec->channel_ = std::make_shared<Channel>();
  rec->on_close_ = std::move(on_close);
  try {
    // The thread captures the shared state and the channel but not the recording itself; otherwise
    // it would keep the recording alive and the destructor could never run to stop it.
    rec->thread_ = std::thread([sh = rec->shared_, ch = rec->channel_] {
      pthread_setname_np(pthread_self(), "orv-rec");
      writer_thread(sh, ch);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(IoError{e.code(), {}});
  }
  return rec;
}

// Lets the writer finish its queue and last drain, then waits for it, so dropping the last pointer
// can block on the disk.
SessionRecording::~SessionRecording() {
  {
    std::lock_guard lock(channel_->mu);
    channel_->senders_gone = true;
    channel_->cv.notify_all();
  }
  std::lock_guard lock(thread_mu_);
  if (thread_.joinable()) thread_.join();
}

void SessionRecording::output(std::string_view text) {
  if (text.empty()) return;
  Outcome outcome;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(shared_->mu);
    auto& s = shared_->state;
    if (s.closed || s.failed) return;
    // The redactor must see the output before the input that answers it, as a prompt found here
    // decides how the next input is recorded.
    if (shared_->cfg.include_input) s.redactor.output(text);
    outcome = shared_->emit(*channel_, 'o', text, false);
    bytes = s.bytes;
  }
  shared_->handle(outcome, bytes);
}

void SessionRecording::input(std::string_view text) {
  if (text.empty() || !shared_->cfg.include_input) return;
  Outcome outcome = Outcome::Accepted;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(shared_->mu);
    auto& s = shared_->state;
    if (s.closed || s.failed) return;
    const std::string recorded = s.redactor.input(text);
    // The redactor returns nothing for the later pieces of a hidden entry, and then no event is
    // written.
    if (!recorded.empty()) outcome = shared_->emit(*channel_, 'i', recorded, false);
    bytes = s.bytes;
  }
  shared_->handle(outcome, bytes);
}

void SessionRecording::resize(std::uint32_t cols, std::uint32_t rows) {
  Outcome outcome;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(shared_->mu);
    auto& s = shared_->state;
    if (s.closed || s.failed) return;
    // Repeated reports of the same size, the starting size included, add no event.
    if (s.cols == cols && s.rows == rows) return;
    s.cols = cols;
    s.rows = rows;
    outcome = shared_->emit(*channel_, 'r', std::to_string(cols) + "x" + std::to_string(rows), false);
    bytes = s.bytes;
  }
  shared_->handle(outcome, bytes);
}

// Only the first call has an effect. It asks the writer to stop but does not wait; flush or the
// destructor does that.
void SessionRecording::close(std::string_view reason) {
  std::uint64_t bytes = 0;
  std::optional<std::string> failed;
  bool limited = false;
  {
    std::lock_guard lock(shared_->mu);
    auto& s = shared_->state;
    if (s.closed) return;
    s.closed = true;
    bytes = s.bytes;
    failed = s.failed;
    limited = s.limited;
  }
  channel_->send(Msg{MsgKind::Stop, nullptr});
  Json detail = Json::object();
  detail["file"] = shared_->cfg.file;
  detail["bytes"] = bytes;
  detail["durationMs"] = shared_->now() - shared_->cfg.started_ms;
  detail["reason"] = std::string(reason);
  if (failed) detail["error"] = *failed;
  if (limited) detail["sizeLimit"] = true;
  shared_->audit(Level::Info, "session.record.stop", std::move(detail));
  // Called with no lock held, as the callback takes the manager's locks. shared_from_this requires
  // that a shared_ptr owns the recording.
  if (on_close_) on_close_(shared_from_this());
}

// True means the writer has drained what was waiting, not that the write succeeded; failed tells
// that. For a closed recording it also means the thread has been joined.
bool SessionRecording::flush(std::chrono::steady_clock::time_point deadline) {
  auto ack = std::make_shared<Ack>();
  if (channel_->send(Msg{MsgKind::Flush, ack})) {
    std::unique_lock lock(ack->mu);
    if (!ack->cv.wait_until(lock, deadline, [&] { return ack->done; })) return false;
  }
  if (!closed()) return true;
  {
    std::unique_lock lock(channel_->mu);
    if (!channel_->finished_cv.wait_until(lock, deadline, [&] { return channel_->finished; })) {
      return false;
    }
  }
  // Two flushes, or a flush and the destructor, must not join the same thread; whoever comes
  // second finds it no longer joinable.
  std::lock_guard lock(thread_mu_);
  if (thread_.joinable()) thread_.join();
  return true;
}

const std::string& SessionRecording::file() const { return shared_->cfg.file; }

bool SessionRecording::closed() const {
  std::lock_guard lock(shared_->mu);
  return shared_->state.closed;
}

bool SessionRecording::failed() const {
  std::lock_guard lock(shared_->mu);
  return shared_->state.failed.has_value();
}

}  // namespace orv_rec::recorder
