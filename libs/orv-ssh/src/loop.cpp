#include "loop.hpp"

#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <utility>

#include "lent_listener.hpp"
#include "libssh_error.hpp"
#include "libssh_log.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ssh::session::detail {
namespace {

constexpr std::size_t kChunk = 32768;
constexpr std::size_t kReadRound = 1 << 20;     // per channel and loop round
constexpr std::size_t kWriteRound = 1 << 20;    // per channel and loop round
constexpr std::size_t kRelayBuffer = 256 * 1024;  // per direction
constexpr std::size_t kRelayRead = 64 * 1024;     // per recv from a relayed socket
// More than the window libssh opens a channel with (64000), so that a read
// asking for it makes libssh raise the window to its full size.
constexpr std::uint32_t kFirstWindowAsk = 65536;

// The owner thread's room for one read that widens a channel's window.
char* wide_read_buffer(std::size_t size) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t capacity = 0;
  if (capacity < size) {
    buffer = std::make_unique_for_overwrite<char[]>(size);
    capacity = size;
  }
  return buffer.get();
}

// Disconnected, or closed by either side or by an error.
bool session_ended(ssh_session session) {
  return ssh_is_connected(session) == 0 || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

void set_nonblocking_fd(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int, void* user) {
  const std::string_view bytes(static_cast<const char*>(data), len);
  return static_cast<int>(static_cast<ChannelCore*>(user)->take_data(bytes));
}

void on_end(ssh_session, ssh_channel, void* user) { static_cast<ChannelCore*>(user)->mark_arrived(); }

void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  ChannelMsg m;
  m.kind = ChannelMsg::Kind::ExitStatus;
  m.status = static_cast<std::uint32_t>(status);
  static_cast<ChannelCore*>(user)->push(std::move(m));
}

void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                    void* user) {
  ChannelMsg m;
  m.kind = ChannelMsg::Kind::ExitSignal;
  m.signal = signal ? signal : "";
  static_cast<ChannelCore*>(user)->push(std::move(m));
}

}  // namespace

// ---------------------------------------------------------------------------
// ChannelCore

void ChannelCore::install_callbacks() {
  callbacks_.userdata = this;
  callbacks_.channel_data_function = on_data;
  callbacks_.channel_eof_function = on_end;
  callbacks_.channel_close_function = on_end;
  callbacks_.channel_exit_status_function = on_exit_status;
  callbacks_.channel_exit_signal_function = on_exit_signal;
  ssh_callbacks_init(&callbacks_);
  ssh_set_channel_callbacks(ch, &callbacks_);
}

std::size_t ChannelCore::take_data(std::string_view bytes) {
  // Only a plain relay: the other modes, and a window wider than libssh's,
  // take their data by reads.
  std::size_t taken = 0;
  if (mode == Mode::Relay && relay_fd >= 0 && wide_window_ == 0 && to_fd.size() < kRelayBuffer) {
    taken = std::min(bytes.size(), kRelayBuffer - to_fd.size());
    std::string_view part = bytes.substr(0, taken);
    if (agent_slot) agent_slot->server_bytes(agent_frames, part);
    // A lone relayed connection waits on this send: from here it leaves
    // ahead of the window adjust libssh writes on return. With several
    // relays the early send measured slower, so their data waits for the
    // step as before. A failed send is left to relay_io.
    if (to_fd.empty() && loop_ && loop_->lone_relay()) {
      const ssize_t n = ::send(relay_fd, part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        count_sent(static_cast<std::size_t>(n));
        part.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    to_fd.append(part);
  }
  if (taken < bytes.size()) arrived_ = true;
  return taken;
}

ChannelCore::~ChannelCore() {
  // The channel itself belongs to the session (freed by the owner thread or
  // with the session); only a socket that never reached the loop is ours.
  if (relay_fd >= 0 && !loop_) ::close(relay_fd);
}

void ChannelCore::wake() {
  if (loop_) loop_->wake();
}

template <class F>
void ChannelCore::call_out(F&& fn) {
  if (loop_) {
    loop_->call_out(std::forward<F>(fn));
  } else {
    std::forward<F>(fn)();
  }
}

void ChannelCore::enqueue(Op op) {
  {
    std::lock_guard lock(mu_);
    incoming_ops_.push_back(std::move(op));
  }
  wake();
}

void ChannelCore::enqueue_before_start(Op op) {
  std::lock_guard lock(mu_);
  incoming_ops_.push_back(std::move(op));
}

void ChannelCore::write(std::string bytes) {
  {
    std::lock_guard lock(mu_);
    if (input_failed_ || ended_) return;
    queued_ += bytes.size();
    incoming_.push(std::move(bytes));
  }
  wake();
}

void ChannelCore::lend(std::string_view bytes) {
  {
    std::lock_guard lock(mu_);
    if (input_failed_ || ended_) return;
    queued_ += bytes.size();
    incoming_.lend(bytes);
  }
  wake();
}

void ChannelCore::withdraw_input() {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  auto drop = [this, done] {
    {
      std::lock_guard lock(mu_);
      incoming_.clear();
      queued_ = 0;
    }
    room_cv_.notify_all();
    outbox_.clear();
    done->set_value();
  };
  // A loop that has stopped steps no channel again.
  if (loop_ && loop_->post(std::move(drop))) fut.wait();
}

bool ChannelCore::wait_queued(std::size_t limit, std::stop_token stop) {
  std::stop_callback cb(stop, [this] {
    std::lock_guard l(mu_);
    room_cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  const auto over = [&] { return input_failed_ || ended_ || stop.stop_requested(); };
  room_cv_.wait(lock, [&] { return queued_ <= limit || over(); });
  return !over();
}

std::optional<ChannelMsg> ChannelCore::next(std::optional<Clock::time_point> deadline,
                                            std::stop_token stop) {
  std::stop_callback cb(stop, [this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  auto ready = [&] { return !inbox_.empty() || ended_ || stop.stop_requested(); };
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, ready)) return std::nullopt;
  } else {
    cv_.wait(lock, ready);
  }
  if (inbox_.empty() || stop.stop_requested()) return std::nullopt;
  ChannelMsg m = std::move(inbox_.front());
  inbox_.pop_front();
  return m;
}

std::string ChannelCore::last_error() const {
  std::lock_guard lock(mu_);
  return last_error_;
}

bool ChannelCore::input_failed() const {
  std::lock_guard lock(mu_);
  return input_failed_;
}

bool ChannelCore::attach_flow(std::shared_ptr<flow::TerminalFlow> flow,
                              std::vector<std::string> early_output) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  if (!loop_ || !loop_->post([this, flow, done, early_output = std::move(early_output)] {
        for (const auto& bytes : early_output) flow->on_data(bytes);
        std::deque<ChannelMsg> early;
        {
          std::lock_guard lock(mu_);
          early.swap(inbox_);
        }
        for (const auto& m : early) {
          if (m.kind == ChannelMsg::Kind::Data || m.kind == ChannelMsg::Kind::ExtendedData) {
            flow->on_data(m.bytes);
          }
        }
        flow_ = flow;
        mode = Mode::Flow;
        done->set_value();
      })) {
    return false;
  }
  fut.wait();
  return true;
}

bool ChannelCore::attach_relay(int fd, std::size_t wide_window) {
  auto done = std::make_shared<std::promise<bool>>();
  auto fut = done->get_future();
  if (!loop_ || !loop_->post([this, fd, wide_window, done] {
        if (finished_) {
          ::close(fd);
          done->set_value(false);
          return;
        }
        std::deque<ChannelMsg> early;
        {
          std::lock_guard lock(mu_);
          early.swap(inbox_);
        }
        for (const auto& m : early) {
          if (m.kind == ChannelMsg::Kind::Data) to_fd.append(m.bytes);
        }
        set_nonblocking_fd(fd);
        relay_fd = fd;
        mode = Mode::Relay;
        wide_window_ = wide_window;
        read_since_widened_ = wide_window;  // widened at the first read
        done->set_value(true);
      })) {
    ::close(fd);
    return false;
  }
  try {
    return fut.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void ChannelCore::push(ChannelMsg msg) {
  std::function<void(const ChannelMsg&)> watch;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    if (open_watch) {
      watch = std::exchange(open_watch, {});
    } else {
      inbox_.push_back(std::move(msg));
    }
  }
  if (watch) {
    call_out([&] { watch(msg); });
    return;
  }
  cv_.notify_all();
}

void ChannelCore::end_messages() {
  std::function<void(const ChannelMsg&)> watch;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    watch = std::exchange(open_watch, {});
  }
  cv_.notify_all();
  room_cv_.notify_all();
  if (watch) {
    ChannelMsg m;
    m.kind = ChannelMsg::Kind::Close;
    call_out([&] { watch(m); });
  }
}

void ChannelCore::set_error(std::string text) {
  std::lock_guard lock(mu_);
  last_error_ = std::move(text);
}

bool ChannelCore::step(ssh_session session) {
  if (finished_) return false;
  {
    std::lock_guard lock(mu_);
    while (!incoming_ops_.empty()) {
      ops_.push_back(std::move(incoming_ops_.front()));
      incoming_ops_.pop_front();
    }
    outbox_.splice(incoming_);
  }
  bool more = step_ops(session);
  if (finished_) return false;
  more = step_writes() || more;
  more = step_reads() || more;
  return more && !finished_;
}

bool ChannelCore::step_ops(ssh_session session) {
  // Asking again makes libssh poll the socket.
  if (waiting_ && loop_ && loop_->packets_in() == waiting_at_packets_) return false;
  waiting_ = false;
  while (!ops_.empty() && !finished_) {
    Op& op = ops_.front();
    if (op.kind == Op::Kind::Close) {
      ops_.clear();
      finish();
      return false;
    }
    if (op.kind == Op::Kind::Eof) {
      eof_wanted_ = true;
      ops_.pop_front();
      continue;
    }
    const bool is_open = op.kind == Op::Kind::OpenSession || op.kind == Op::Kind::OpenForward;
    if (is_open && ch == nullptr) {
      ch = ssh_channel_new(session);
      if (ch == nullptr) {
        ChannelMsg m;
        m.kind = ChannelMsg::Kind::Error;
        m.bytes = ssh_get_error(session);
        push(std::move(m));
        ops_.clear();
        finish();
        return false;
      }
      install_callbacks();
    }
    if (!is_open && !opened) {
      ChannelMsg m;
      m.kind = ChannelMsg::Kind::Error;
      m.bytes = "channel not open";
      push(std::move(m));
      ops_.pop_front();
      continue;
    }
    int rc = SSH_ERROR;
    switch (op.kind) {
      case Op::Kind::OpenSession:
        rc = ssh_channel_open_session(ch);
        break;
      case Op::Kind::OpenForward:
        rc = ssh_channel_open_forward(ch, op.a.c_str(), static_cast<int>(op.x), "127.0.0.1", 0);
        break;
      case Op::Kind::Pty:
        rc = ssh_channel_request_pty_size(ch, op.a.c_str(), static_cast<int>(op.x),
                                          static_cast<int>(op.y));
        break;
      case Op::Kind::Env:
        rc = ssh_channel_request_env(ch, op.a.c_str(), op.b.c_str());
        break;
      case Op::Kind::Exec:
        rc = ssh_channel_request_exec(ch, op.a.c_str());
        break;
      case Op::Kind::Shell:
        rc = ssh_channel_request_shell(ch);
        break;
      case Op::Kind::Subsystem:
        rc = ssh_channel_request_subsystem(ch, op.a.c_str());
        break;
      case Op::Kind::AuthAgent:
        rc = ssh_channel_request_auth_agent(ch);
        break;
      case Op::Kind::WindowChange:
        rc = ssh_channel_change_pty_size(ch, static_cast<int>(op.x), static_cast<int>(op.y));
        break;
      case Op::Kind::Signal:
        rc = ssh_channel_request_send_signal(ch, op.a.c_str());
        break;
      case Op::Kind::Eof:
      case Op::Kind::Close:
        break;
    }
    if (rc == SSH_AGAIN) {
      waiting_ = loop_ != nullptr;
      if (loop_) waiting_at_packets_ = loop_->packets_in();
      return false;
    }
    const Op::Kind kind = op.kind;
    ops_.pop_front();
    if (rc == SSH_OK) {
      if (is_open) {
        opened = true;
        if (relay_fd >= 0) mode = Mode::Relay;
      }
      // Neither asks for a reply, so neither has one to report.
      if (kind != Op::Kind::WindowChange && kind != Op::Kind::Signal) {
        ChannelMsg m;
        m.kind = ChannelMsg::Kind::Success;
        push(std::move(m));
      }
      // A relay's greeting (a SOCKS reply) leaves now that its open is told,
      // not after another round of the poll: the client waits on it.
      if (is_open && mode == Mode::Relay && !to_fd.empty()) relay_io(0);
      continue;
    }
    const std::string text = ssh_get_error(session);
    set_error(text);
    ChannelMsg m;
    m.bytes = text;
    const bool alive = ssh_is_connected(session) != 0;
    if (is_open) {
      m.kind = alive ? ChannelMsg::Kind::Failure : ChannelMsg::Kind::Error;
      push(std::move(m));
      ops_.clear();
      finish();
      return false;
    }
    if (kind == Op::Kind::WindowChange || kind == Op::Kind::Signal) continue;
    const bool refused = alive && ssh_get_error_code(session) == SSH_REQUEST_DENIED &&
                         ssh_channel_is_open(ch) != 0;
    m.kind = refused ? ChannelMsg::Kind::Failure : ChannelMsg::Kind::Error;
    push(std::move(m));
  }
  return false;
}

bool ChannelCore::step_writes() {
  if (!opened || ch == nullptr) return false;
  const std::size_t had = outbox_.size();
  std::size_t sent = 0;
  ssh_session session = ssh_channel_get_session(ch);
  note_window(window_left_);
  window_wanted_ = true;
  while (!outbox_.empty() && sent < kWriteRound) {
    const std::string_view front = outbox_.front();
    // As much as the window, the server's pace and the round allow in one
    // call: libssh cuts it into packets itself, and ends every call with a
    // flush that polls the session socket, once per packet when handed a
    // packet at a time.
    const std::size_t n = std::min<std::size_t>({front.size(), write_allowance(), kWriteRound - sent});
    if (n == 0) break;
    // Before the call: its flush reads the adjusts that come in meanwhile.
    const auto handed = Clock::now();
    const int rc = ssh_channel_write(ch, front.data(), static_cast<std::uint32_t>(n));
    if (rc < 0) {
      // With the session still up, a write fails only on a channel the
      // server has closed: the command ended before it read all of its input,
      // which is its answer, not a failure of the call.
      if (session_ended(session)) {
        std::lock_guard lock(mu_);
        input_failed_ = true;
        last_error_ = ssh_get_error(session);
      }
      outbox_.clear();
      break;
    }
    if (rc == 0) break;
    outbox_.consume(static_cast<std::size_t>(rc));
    sent += static_cast<std::size_t>(rc);
    pace_.sent(static_cast<std::size_t>(rc), handed);
    note_window(window_left_ - std::min<std::size_t>(window_left_, static_cast<std::size_t>(rc)));
  }
  window_wanted_ = !outbox_.empty();
  if (outbox_.size() != had) {
    {
      std::lock_guard lock(mu_);
      queued_ = outbox_.size() + incoming_.size();
    }
    room_cv_.notify_all();
  }
  // libssh announces its full window as the first data comes in, in a
  // packet of its own that the server then wakes up for by itself. Asked
  // for right behind a relay's first input, it reaches the server together
  // with that input.
  if (sent > 0 && !window_asked_ && mode == Mode::Relay && wide_window_ == 0) {
    window_asked_ = true;
    char* into = wide_read_buffer(kFirstWindowAsk);
    const int n = ssh_channel_read_timeout(ch, into, kFirstWindowAsk, 0, 0);
    if (n > 0) {
      const std::string_view bytes(into, static_cast<std::size_t>(n));
      to_fd.append(bytes);
      if (agent_slot) agent_slot->server_bytes(agent_frames, bytes);
    }
  }
  if (outbox_.empty() && eof_wanted_ && !eof_sent_ && ssh_channel_is_open(ch) != 0) {
    ssh_channel_send_eof(ch);
    eof_sent_ = true;
  }
  // Stopped by the round's share rather than the window: go on at once.
  return !outbox_.empty() && sent >= kWriteRound;
}

void ChannelCore::note_window(std::size_t expected) {
  window_left_ = ssh_channel_window_size(ch);
  pace_.note(window_left_, expected, window_wanted_, Clock::now());
}

std::size_t ChannelCore::write_allowance() { return pace_.allowance(window_left_, Clock::now()); }

std::optional<Clock::time_point> ChannelCore::hold_deadline() const {
  if (outbox_.empty() || finished_) return std::nullopt;
  return pace_.hold_deadline();
}

bool ChannelCore::step_reads() {
  if (!opened || ch == nullptr) return false;
  ssh_session session = ssh_channel_get_session(ch);
  if (session_ended(session)) {
    // The whole session has ended (libssh then reports every channel at its
    // end): the loop marks the connection closed before it lets them go.
    return false;
  }
  std::size_t taken = 0;
  char buf[kChunk];
  bool more = false;
  bool relay_full = false;
  bool held = false;  // a stream stopped before libssh ran out

  auto read_stream = [&](int is_stderr) -> int {
    for (;;) {
      if (taken >= kReadRound) {
        more = true;
        held = true;
        return 0;
      }
      if (mode == Mode::Flow && flow_->is_paused()) {
        held = true;
        return 0;
      }
      if (mode == Mode::Relay && to_fd.size() >= kRelayBuffer) {
        relay_full = true;
        held = true;
        return 0;
      }
      char* into = buf;
      int n = 0;
      const bool widen = is_stderr == 0 && wide_window_ > 0 && read_since_widened_ >= wide_window_ / 4;
      if (const int ready = widen ? ssh_channel_poll(ch, 0) : 0; ready > 0 && ready <= static_cast<int>(kChunk)) {
        // libssh tops the server's allowance up to its own 1.25 MB only; a
        // read asking for more than is buffered and allowed raises it to
        // what was asked. Asked while a short tail is buffered, the read
        // copies that tail; the room holds the whole ask all the same,
        // whatever libssh takes in first.
        into = wide_read_buffer(wide_window_);
        n = ssh_channel_read_timeout(ch, into, static_cast<std::uint32_t>(wide_window_), 0, 0);
        read_since_widened_ = 0;
      } else {
        n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, is_stderr);
      }
      if (n <= 0) return n;
      taken += static_cast<std::size_t>(n);
      if (is_stderr == 0) read_since_widened_ += static_cast<std::size_t>(n);
      const std::string_view bytes(into, static_cast<std::size_t>(n));
      switch (mode) {
        case Mode::Inbox: {
          ChannelMsg m;
          m.kind = is_stderr ? ChannelMsg::Kind::ExtendedData : ChannelMsg::Kind::Data;
          m.ext = is_stderr ? 1 : 0;
          m.bytes.assign(bytes);
          push(std::move(m));
          break;
        }
        case Mode::Flow:
          flow_->on_data(bytes);
          break;
        case Mode::Relay:
          to_fd.append(bytes);
          if (agent_slot) agent_slot->server_bytes(agent_frames, bytes);
          break;
      }
    }
  };

  // A read of an empty channel makes libssh poll the socket: skipped while
  // nothing has come in for it since both streams were found empty.
  int out = 0;
  int err = 0;
  if (!(loop_ && read_clean_ && !arrived_)) {
    arrived_ = false;
    out = read_stream(0);
    err = read_stream(1);
    read_clean_ = !held && out == 0 && err == 0;
  }

  if (mode == Mode::Flow && flow_->is_paused() && !flow_waiting_) {
    flow_waiting_ = true;
    std::weak_ptr<Loop> weak = loop_;
    std::weak_ptr<ChannelCore> self = weak_from_this();
    flow_->when_readable([weak, self] {
      if (auto loop = weak.lock()) {
        loop->post([self] {
          if (auto core = self.lock()) core->flow_waiting_ = false;
        });
      }
    });
  }
  if (mode == Mode::Relay && !to_fd.empty()) {
    relay_io(0);
    if (finished_) return false;
    // What libssh has already read from the session waits in the channel,
    // and no socket event will tell of it: read on at once.
    if (relay_full && to_fd.size() < kRelayBuffer) more = true;
  }

  // Polling a channel with nothing buffered makes libssh read the session
  // socket: only asked once the channel's end has been seen.
  const bool eof_seen = out == SSH_EOF || ssh_channel_is_eof(ch) != 0;
  const bool closed_seen = ssh_channel_is_closed(ch) != 0;
  const bool drained = (eof_seen || closed_seen) && ssh_channel_poll(ch, 0) <= 0 &&
                       ssh_channel_poll(ch, 1) <= 0;
  const bool remote_eof = eof_seen && drained;
  const bool remote_closed = closed_seen && drained;
  if ((remote_eof || remote_closed) && !eof_emitted_) {
    eof_emitted_ = true;
    switch (mode) {
      case Mode::Inbox: {
        ChannelMsg m;
        m.kind = ChannelMsg::Kind::Eof;
        push(std::move(m));
        break;
      }
      case Mode::Flow:
        flow_->close();
        break;
      case Mode::Relay:
        break;
    }
  }
  if (mode == Mode::Relay && eof_emitted_ && to_fd.empty() && relay_fd >= 0 && !fd_write_shut_) {
    ::shutdown(relay_fd, SHUT_WR);
    fd_write_shut_ = true;
  }
  if (out == SSH_ERROR || err == SSH_ERROR || remote_closed) {
    if (mode == Mode::Relay && !to_fd.empty() && relay_fd >= 0 && !remote_closed) return more;
    if (mode == Mode::Inbox) {
      ChannelMsg m;
      m.kind = ChannelMsg::Kind::Close;
      push(std::move(m));
    }
    finish();
    return false;
  }
  return more;
}

void ChannelCore::relay_io(short revents) {
  if (relay_fd < 0) return;
  while (!to_fd.empty()) {
    const std::string_view front = to_fd.front();
    const ssize_t n = ::send(relay_fd, front.data(), front.size(), MSG_NOSIGNAL);
    if (n > 0) {
      to_fd.consume(static_cast<std::size_t>(n));
      count_sent(static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < front.size()) break;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) close_wanted_ = true;
    break;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    // Takes what the socket holds up to the outbox's limit: one chunk per
    // loop round would hold a fast sender to a few chunks per wake-up.
    while (wants_socket_input()) {
      const std::size_t room = std::min(kRelayInputLimit - outbox_.size(), kRelayRead);
      ssize_t n = 0;
      int err = 0;
      outbox_.append_with(room, [&](char* into, std::size_t max) {
        n = ::recv(relay_fd, into, max, 0);
        if (n < 0) err = errno;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
      });
      if (n > 0) {
        if (from_fd_count) from_fd_count->fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
        if (static_cast<std::size_t>(n) < room) break;  // drained
        continue;
      }
      if (n == 0) {
        fd_eof = true;
        eof_wanted_ = true;
      } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
        fd_eof = true;
        close_wanted_ = true;
      }
      break;
    }
  }
  if (close_wanted_) finish();
}

void ChannelCore::send_input() {
  if (!opened || finished_ || (outbox_.empty() && (!eof_wanted_ || eof_sent_))) return;
  {
    // Bytes written before the socket's go first.
    std::lock_guard lock(mu_);
    outbox_.splice(incoming_);
  }
  step_writes();
}

void ChannelCore::count_sent(std::size_t n) {
  const std::size_t skipped = std::min(n, uncounted);
  uncounted -= skipped;
  if (to_fd_count && n > skipped) to_fd_count->fetch_add(n - skipped, std::memory_order_relaxed);
}

void ChannelCore::finish() {
  if (finished_) return;
  finished_ = true;
  if (ch != nullptr) {
    // libssh keeps a channel it has not seen closed by the server and still
    // calls its callbacks (exit status, close) after the free; this record
    // may be gone by then.
    ssh_remove_channel_callbacks(ch, &callbacks_);
    ssh_channel_free(ch);
    ch = nullptr;
  }
  if (relay_fd >= 0) {
    ::close(relay_fd);
    relay_fd = -1;
  }
  if (auto ended = std::exchange(relay_ended, {})) call_out(ended);
  if (agent_slot) {
    call_out([&] { agent_slot->channel_ended(); });
    agent_slot.reset();
  }
  if (flow_) call_out([&] { flow_->close(); });
  end_messages();
}

void ChannelCore::abandon() {
  if (finished_) return;
  if (mode == Mode::Inbox && !eof_emitted_) {
    ChannelMsg m;
    m.kind = ChannelMsg::Kind::Close;
    push(std::move(m));
  }
  ch = nullptr;  // freed with the session
  finish();
}

// ---------------------------------------------------------------------------
// Loop

Loop::Loop(ssh_session session, SshConnection::KeepAlive keepalive,
           std::shared_ptr<agent::AgentBridge> agent)
    : session_(session), keepalive_(keepalive), agent_(std::move(agent)) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Loop::~Loop() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      {
        std::lock_guard lock(q_mu_);
        stop_wanted_ = true;
      }
      wake();
      thread_.join();
    }
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Loop::start() {
  thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

bool Loop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(q_mu_);
    if (stopped_) return false;
    queue_.push_back(std::move(fn));
  }
  wake();
  return true;
}

void Loop::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Loop::request_stop() {
  {
    std::lock_guard lock(q_mu_);
    stop_wanted_ = true;
  }
  wake();
}

void Loop::shutdown(Clock::duration limit) {
  request_stop();
  if (on_owner_thread()) return;
  {
    std::unique_lock lock(closed_mu_);
    if (closed_cv_.wait_for(lock, limit, [this] { return done_; })) return;
    closed_ = true;
  }
  closed_cv_.notify_all();
  // Callbacks return at once; one that does not leaves its caller unguarded.
  std::unique_lock gate(gate_, std::defer_lock);
  if (gate.try_lock_for(limit)) {
    revoked_ = true;
  } else {
    orv_diag::warn("ssh.session", "SSH owner thread did not end; a callback is still running");
  }
}

bool Loop::closed() const {
  std::lock_guard lock(closed_mu_);
  return closed_;
}

void Loop::wait_closed() const {
  std::unique_lock lock(closed_mu_);
  closed_cv_.wait(lock, [this] { return closed_; });
}

bool Loop::wait_closed_for(Clock::duration limit) const {
  std::unique_lock lock(closed_mu_);
  return closed_cv_.wait_for(lock, limit, [this] { return closed_; });
}

std::optional<failure::ConnectError> Loop::failure() const {
  std::lock_guard lock(closed_mu_);
  return failure_;
}

bool Loop::lone_relay() const {
  std::size_t relays = 0;
  for (const auto& c : channels_) {
    if (c->mode == Mode::Relay && !c->finished() && ++relays > 1) return false;
  }
  return relays == 1;
}

bool Loop::input_held(bool probe_outstanding) const {
  return !channels_.empty() && listeners_.empty() && session_ops_.empty() && pending_opens_.empty() &&
         probe_waiters_.empty() && !probe_outstanding &&
         std::all_of(channels_.begin(), channels_.end(), [](const auto& c) { return c->waits_for_its_flow(); });
}

void Loop::add_channel(std::shared_ptr<ChannelCore> core, bool fd_nonblocking) {
  if (dead_) {
    core->abandon();
    return;
  }
  if (core->relay_fd >= 0 && !fd_nonblocking) set_nonblocking_fd(core->relay_fd);
  channels_.push_back(std::move(core));
}

void Loop::add_listener(std::shared_ptr<ListenerCore> listener) {
  if (dead_) {
    listener->end();
    return;
  }
  // Accepting until the queue is empty must never block the owner thread.
  set_nonblocking_fd(listener->fd());
  listeners_.push_back(std::move(listener));
}

void Loop::request_probe(std::function<void(bool)> taken) {
  if (dead_) {
    call_out([&] { taken(false); });
    return;
  }
  probe_waiters_.push_back(std::move(taken));
}

void Loop::add_session_op(std::function<int(ssh_session)> step,
                          std::function<void(int, std::string)> done) {
  if (dead_) {
    call_out([&] { done(SSH_ERROR, orv_i18n::Msg("be.ssh.request.sessionEnded").render()); });
    return;
  }
  session_ops_.push_back({std::move(step), std::move(done)});
}

ssh_channel Loop::accept_to_socket(ssh_message msg, int local_fd,
                                   std::shared_ptr<agent::AgentBridge> slot) {
  ssh_channel ch = ssh_message_channel_request_open_reply_accept(msg);
  if (ch == nullptr) {
    ::close(local_fd);
    if (slot) slot->channel_ended();
    return nullptr;
  }
  auto core = std::make_shared<ChannelCore>(shared_from_this());
  core->ch = ch;
  core->install_callbacks();
  core->opened = true;
  core->mode = Mode::Relay;
  core->relay_fd = local_fd;
  core->agent_slot = std::move(slot);
  add_channel(core);
  return ch;
}

Loop::Answer Loop::handle_open(ssh_message msg) {
  const int subtype = ssh_message_subtype(msg);
  if (subtype == SSH_CHANNEL_FORWARDED_TCPIP) {
    const auto port = static_cast<std::uint32_t>(ssh_message_channel_request_open_destination_port(msg));
    std::shared_ptr<RemoteRoute> route;
    {
      std::lock_guard lock(routes_mu);
      auto it = routes.find(port);
      if (it != routes.end()) route = it->second;
    }
    if (!route) return Answer::Refuse;
    const char* origin = ssh_message_channel_request_open_originator(msg);
    const int origin_port = ssh_message_channel_request_open_originator_port(msg);
    const std::uint64_t id = next_pending_++;
    pending_opens_.emplace(id, msg);
    call_out([&] {
      route->incoming(PendingChannel(weak_from_this(), id, origin ? origin : "",
                                     static_cast<std::uint16_t>(origin_port)));
    });
    return Answer::Kept;
  }
  if (subtype == SSH_CHANNEL_AUTH_AGENT) {
    if (!agent_) return Answer::Refuse;
    std::optional<agent::AgentStream> stream = agent_->accept_channel();
    if (!stream) return Answer::Refuse;
    accept_to_socket(msg, stream->release(), agent_);
    return Answer::Done;
  }
  return Answer::Refuse;
}

void Loop::answer_pending(std::uint64_t id, int fd) {
  auto it = pending_opens_.find(id);
  if (it == pending_opens_.end()) {
    if (fd >= 0) ::close(fd);
    return;
  }
  ssh_message msg = it->second;
  pending_opens_.erase(it);
  if (fd >= 0) {
    accept_to_socket(msg, fd, nullptr);
  } else {
    ssh_message_reply_default(msg);
  }
  ssh_message_free(msg);
}

void Loop::drain_messages() {
  // Messages come only with packets; asking for one polls the socket.
  const std::uint64_t packets = received_.in_packets;
  if (packets == drained_at_) return;
  drained_at_ = packets;
  while (ssh_message msg = ssh_message_get(session_)) {
    Answer a = Answer::Refuse;
    if (ssh_message_type(msg) == SSH_REQUEST_CHANNEL_OPEN) a = handle_open(msg);
    if (a == Answer::Kept) continue;
    if (a == Answer::Refuse) ssh_message_reply_default(msg);
    ssh_message_free(msg);
  }
}

void Loop::end_session(std::optional<failure::ConnectError> failure) {
  // Closed before the channels go: a connection tunnelled through one of them
  // then finds this one closed when it notices its own end.
  {
    std::lock_guard lock(closed_mu_);
    if (failure) failure_ = std::move(failure);
    closed_ = true;
  }
  closed_cv_.notify_all();
  for (auto& c : channels_) c->abandon();
  channels_.clear();
  for (auto& l : std::exchange(listeners_, {})) l->end();
  for (auto& op : std::exchange(session_ops_, {})) {
    call_out([&] { op.done(SSH_ERROR, orv_i18n::Msg("be.ssh.request.sessionEnded").render()); });
  }
  for (auto& [id, msg] : pending_opens_) ssh_message_free(msg);
  pending_opens_.clear();
  for (auto& w : std::exchange(probe_waiters_, {})) call_out([&] { w(false); });
}

void Loop::run() {
  ssh_set_blocking(session_, 0);
  event_ = ssh_event_new();
  ssh_event_add_session(event_, session_);
  last_traffic_ = Clock::now();
  Clock::time_point last_probe = last_traffic_;
  bool probe_outstanding = false;
  bool quick_ack = true;

  ssh_set_counters(session_, &socket_in_, &received_);
  // Packets taken in by the last poll's round; any taken in since (by the
  // sends and steps that follow) call for another round at once.
  std::uint64_t packets_polled = received_.in_packets;
  // Bytes read from the session's socket when its acknowledgement was last
  // seen to.
  std::uint64_t bytes_acked = socket_in_.in_bytes;

  for (;;) {
    sync_libssh_log();
    bool stop = false;
    {
      std::lock_guard lock(q_mu_);
      tasks_.swap(queue_);
      stop = stop_wanted_;
    }
    for (auto& t : tasks_) t();
    tasks_.clear();
    if (stop) {
      ssh_disconnect(session_);
      end_session(std::nullopt);
      break;
    }

    bool more = false;
    // A keep-alive probe and the session's own global requests share libssh's
    // one pending global request: one at a time.
    if (probe_outstanding) {
      // ssh_send_keepalive leaves its request pending and drops the answer;
      // while a global request is pending, libssh's cancel_forward sends
      // nothing and only reports that request's outcome, so this call tells
      // whether the server has answered the probe.
      const QuietProbeAnswer quiet;
      if (ssh_channel_cancel_forward(session_, "", 0) != SSH_AGAIN) {
        probe_outstanding = false;
        unanswered_ = 0;
        last_traffic_ = Clock::now();
      }
    }
    while (!probe_outstanding && !session_ops_.empty()) {
      SessionOp& op = session_ops_.front();
      const int rc = op.step(session_);
      if (rc == SSH_AGAIN) break;
      std::string text = rc == SSH_ERROR ? request_error(session_) : "";
      SessionOp finished = std::move(op);
      session_ops_.pop_front();
      call_out([&] { finished.done(rc, std::move(text)); });
    }
    if (!probe_waiters_.empty() && session_ops_.empty()) {
      if (!probe_outstanding) {
        ssh_send_keepalive(session_);
        probe_outstanding = true;
        last_probe = Clock::now();
      }
      for (auto& w : std::exchange(probe_waiters_, {})) call_out([&] { w(true); });
    }
    // A step reads from libssh, which may hand over a channel the server
    // opens (agent, forwarded port) and so append to channels_ meanwhile:
    // by index, each channel held while it steps. Channels still opening go
    // first: a client waits on each answer (a SOCKS reply), while what the
    // others have to do, such as an ended channel's close, keeps no one
    // waiting.
    const auto step_those = [&](bool opened) {
      for (std::size_t i = 0; i < channels_.size(); ++i) {
        if (channels_[i]->opened != opened) continue;
        const std::shared_ptr<ChannelCore> c = channels_[i];
        more = c->step(session_) || more;
      }
    };
    step_those(false);
    step_those(true);
    std::erase_if(channels_, [](const auto& c) { return c->finished(); });
    drain_messages();

    if (session_ended(session_)) {
      std::optional<failure::ConnectError> f;
      // Read first: asking for the disconnect message of a session that
      // ended without one puts the library's own note in place of the error.
      const failure::LibError err = lib_error(session_);
      if (ssh_get_disconnect_message(session_) == nullptr) {
        orv_diag::warn("ssh.session", "SSH connection ended with a protocol or transport error",
                       {{"error", err.text}});
        f = failure::classify(err);
      }
      end_session(std::move(f));
      break;
    }

    int timeout_ms = more ? 0 : 1000;
    const auto now = Clock::now();
    std::erase_if(listeners_, [](const auto& l) { return l->ended(); });
    const auto wake_by = [&](std::optional<Clock::time_point> due) {
      if (!due) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count();
      timeout_ms = std::min<int>(timeout_ms, static_cast<int>(std::max<long long>(left, 0)) + 1);
    };
    for (auto& l : listeners_) {
      l->expire(now);
      wake_by(l->deadline());
    }
    for (const auto& c : channels_) wake_by(c->hold_deadline());
    // A terminal flood its page is behind on waits in the server and the
    // kernel, not in libssh: read on, libssh would take in the channel's
    // whole window and keep a buffer of that size for the channel's life.
    // Meanwhile the session is not silent, only unread: no probes.
    const bool held = input_held(probe_outstanding);
    if (held) last_traffic_ = now;
    if (keepalive_.interval_secs > 0 && session_ops_.empty()) {
      const auto interval = std::chrono::seconds(keepalive_.interval_secs);
      const auto due = std::max(last_traffic_, last_probe) + interval;
      if (now >= due) {
        if (probe_outstanding) ++unanswered_;
        if (unanswered_ >= std::max<std::uint32_t>(keepalive_.count, 1)) {
          failure::LibError err;
          err.kind = failure::LibError::Kind::KeepaliveTimeout;
          err.text = "Keepalive timeout";
          orv_diag::warn("ssh.session", "SSH connection ended with a protocol or transport error",
                         {{"error", err.text}});
          end_session(failure::classify(err));
          break;
        }
        if (!probe_outstanding) {
          ssh_send_keepalive(session_);
          probe_outstanding = true;
        }
        last_probe = now;
        timeout_ms = std::min(timeout_ms, static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()));
      } else {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        timeout_ms = std::min<int>(timeout_ms, static_cast<int>(left) + 1);
      }
    }

    // libssh asks to hear of POLLOUT after every write, even one that left
    // nothing behind: watched for, an idle socket would end the poll at once
    // and cost a round per packet sent. Only bytes still unsent are waited
    // for; the flush below makes no call while none are, and what it reads
    // on its way counts for the round below.
    const bool output_left = (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0 &&
                             ssh_blocking_flush(session_, 0) == SSH_AGAIN;
    // libssh reads the socket wherever it is called: in one channel's step
    // for another, in its own checks at a step's end, in ssh_message_get and
    // in a keep-alive's request. What such a packet changed (data, a window
    // adjust, an end, an open's or a request's answer) no later socket event
    // announces, so a packet taken in since the last poll's round (in the
    // sends that follow it, or in this round's steps) brings another round at
    // once.
    if (received_.in_packets != packets_polled) timeout_ms = 0;
    std::vector<pollfd>& fds = fds_;
    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    const int sfd = ssh_get_fd(session_);
    short sev = held ? 0 : POLLIN;
    if (output_left) sev |= POLLOUT;
    fds.push_back({sfd, sev, 0});
    std::vector<ChannelCore*>& relays = polled_relays_;
    relays.clear();
    for (auto& c : channels_) {
      if (c->mode != Mode::Relay || c->relay_fd < 0) continue;
      short ev = 0;
      if (c->wants_socket_input()) ev |= POLLIN;
      if (!c->to_fd.empty()) ev |= POLLOUT;
      fds.push_back({c->relay_fd, ev, 0});
      relays.push_back(c.get());
    }
    std::vector<std::size_t>& listener_at = listener_at_;
    listener_at.clear();
    for (auto& l : listeners_) {
      listener_at.push_back(fds.size());
      l->watch(fds);
    }
    // A server holds a small reply back until its last one is acknowledged
    // (Nagle); an acknowledgement delayed here would stall each exchange of
    // small requests and replies by the delayed-ack timer. Whatever libssh
    // read since the last check (in the last poll's round, or in this
    // round's steps and sends) is owed one, and setting the option sends one
    // that is pending. Seen to only now, before sleeping, so that the replies
    // and data that the reading brought leave first.
    if (quick_ack && socket_in_.in_bytes != bytes_acked) {
      const int on = 1;
      quick_ack = ::setsockopt(sfd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) == 0;  // TCP only
    }
    bytes_acked = socket_in_.in_bytes;
    ::poll(fds.data(), fds.size(), timeout_ms);
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) last_traffic_ = Clock::now();
    // Only what the socket has for libssh: otherwise its poll would find
    // nothing, and packets made meanwhile wait to leave in one write.
    if (fds[1].revents != 0) ssh_event_dopoll(event_, 0);
    // The server's messages are looked for after the next round's steps,
    // before any sleep: asking now would poll the socket ahead of the
    // replies this reading brought.
    packets_polled = received_.in_packets;
    if (fds[0].revents & POLLIN) {
      std::uint64_t v = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &v, sizeof v);
    }
    for (std::size_t i = 0; i < relays.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      relays[i]->relay_io(fds[i + 2].revents);
      relays[i]->send_input();
    }
    // By index: a listener's events may add channels, never listeners.
    const std::size_t known = channels_.size();
    for (std::size_t i = 0; i < listener_at.size(); ++i) {
      const std::shared_ptr<ListenerCore> l = listeners_[i];
      l->on_events(fds.data() + listener_at[i]);
    }
    // A connection just taken asks for its channel at once, rather than
    // after the rest of the round.
    for (std::size_t i = known; i < channels_.size(); ++i) {
      const std::shared_ptr<ChannelCore> c = channels_[i];
      c->step(session_);
    }
  }

  // Work queued while the session ended still runs, against a dead session:
  // channels end at once, requests fail, and nobody is left waiting.
  std::vector<std::function<void()>> late;
  {
    std::lock_guard lock(q_mu_);
    stopped_ = true;
    late.swap(queue_);
  }
  dead_ = true;
  for (auto& t : late) t();
  ssh_event_remove_session(event_, session_);
  ssh_event_free(event_);
  event_ = nullptr;
  ssh_free(session_);
  session_ = nullptr;
  std::lock_guard lock(closed_mu_);
  closed_ = true;
  done_ = true;
  closed_cv_.notify_all();
}

}  // namespace orv_ssh::session::detail
