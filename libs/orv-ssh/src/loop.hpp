// The owner thread of one libssh session and the channels it serves.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "byte_queue.hpp"
#include "write_pace.hpp"
#include "orv_ssh/agent.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/flow.hpp"
#include "orv_ssh/session.hpp"

namespace orv_ssh::session::detail {

using Clock = std::chrono::steady_clock;

class Loop;
class ListenerCore;

// One request on a channel, stepped by the owner thread until libssh is done.
struct Op {
  enum class Kind : std::uint8_t {
    OpenSession, OpenForward, Pty, Env, Exec, Shell, Subsystem, AuthAgent, WindowChange, Signal, Eof, Close
  };
  Op(Kind k, std::string first = {}, std::string second = {}, std::uint32_t n1 = 0,
     std::uint32_t n2 = 0)
      : kind(k), a(std::move(first)), b(std::move(second)), x(n1), y(n2) {}

  Kind kind;
  std::string a;   // host, term, name, command, subsystem, signal
  std::string b;   // env value
  std::uint32_t x;  // port, cols
  std::uint32_t y;  // rows
};

// Where the channel's output goes.
enum class Mode : std::uint8_t {
  Inbox,  // messages for next()
  Flow,   // output into a terminal flow (a shell)
  Relay,  // both directions relayed to a socket
};

class ChannelCore : public std::enable_shared_from_this<ChannelCore> {
 public:
  explicit ChannelCore(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}
  ~ChannelCore();

  // ---- any thread ----
  void enqueue(Op op);
  // As enqueue(), for a core not yet added to its loop: the adding wakes
  // the loop, one wake-up of the owner thread rather than two.
  void enqueue_before_start(Op op);
  void write(std::string bytes);
  // As write(), for bytes the caller keeps in place until withdraw_input()
  // has returned.
  void lend(std::string_view bytes);
  // Drops the input not yet sent, and waits until the owner thread has, so
  // that lent bytes are no longer read.
  void withdraw_input();
  // Waits until at most `limit` bytes written or lent are still to be handed
  // to libssh; false when the channel ended, its input failed or `stop`
  // came first.
  bool wait_queued(std::size_t limit, std::stop_token stop);
  std::optional<ChannelMsg> next(std::optional<Clock::time_point> deadline, std::stop_token stop);
  std::string last_error() const;
  bool input_failed() const;
  // Switches to Flow mode: early output still queued goes to the flow first.
  // Blocks until the owner thread has done it.
  bool attach_flow(std::shared_ptr<flow::TerminalFlow> flow, std::vector<std::string> early);
  // Switches an open Inbox channel to Relay mode on `fd` (the loop's from
  // here on, also on failure): output still queued is relayed first. Blocks
  // until the owner thread has done it; false when the channel or the loop
  // has ended. A `wide_window` lets the server send that much ahead of what
  // has been read, in place of libssh's 1.25 MB.
  bool attach_relay(int fd, std::size_t wide_window = 0);
  void wake();

  // ---- owner thread ----
  void push(ChannelMsg msg);
  void end_messages();
  // One round of work; true when more could be done at once.
  bool step(ssh_session session);
  // The session has ended.
  void abandon();
  bool finished() const { return finished_; }
  // When a hold on the channel's input lapses, for the loop's poll timeout.
  std::optional<Clock::time_point> hold_deadline() const;

  ssh_channel ch = nullptr;
  void install_callbacks();
  // Called by libssh as a packet of the channel's data comes in: a relay
  // takes it at once, and what is left waits for a read. Returns the bytes
  // taken.
  std::size_t take_data(std::string_view bytes);
  // Data left waiting, or the channel's end, has come in since the last read.
  void mark_arrived() { arrived_ = true; }
  bool opened = false;
  // Told the answer to the channel's open (Success, Failure, Error or
  // Close) in place of the inbox; set before the channel reaches the loop.
  std::function<void(const ChannelMsg&)> open_watch;
  Mode mode = Mode::Inbox;
  int relay_fd = -1;
  std::shared_ptr<agent::AgentBridge> agent_slot;  // agent relays release their slot
  agent::FrameCounter agent_frames;                // what the server sends the agent
  ByteQueue to_fd;      // channel output waiting for the socket
  bool fd_eof = false;  // the socket side has ended its input
  // A tunnel's socket relayed here: what passes is counted, apart from the
  // first `uncounted` bytes sent (a greeting of the caller's).
  std::shared_ptr<std::atomic<std::uint64_t>> from_fd_count;
  std::shared_ptr<std::atomic<std::uint64_t>> to_fd_count;
  std::size_t uncounted = 0;
  std::function<void()> relay_ended;  // once the socket is closed
  void relay_io(short revents);
  // Sends what relay_io() has just taken from the socket (data, its end)
  // to the server now, not in the next round's step: at many connections a
  // round is long, and each one's exchange waited for it at every hop.
  void send_input();
  // The relay takes more from its socket (the channel keeps up).
  bool wants_socket_input() const { return !fd_eof && outbox_.size() < kRelayInputLimit; }
  // A terminal whose page is behind, with nothing of its own to send or ask:
  // it needs nothing from the session until its flow resumes.
  bool waits_for_its_flow() const {
    return mode == Mode::Flow && flow_waiting_ && ops_.empty() && outbox_.empty() && !finished_;
  }
  static constexpr std::size_t kRelayInputLimit = 256 * 1024;

 private:
  friend class Loop;
  bool step_ops(ssh_session session);
  bool step_writes();
  // How much of the window the next write may use (see write_pace.hpp).
  std::size_t write_allowance();
  // Notes the window after a write (or a round) that left `expected` of it.
  void note_window(std::size_t expected);
  bool step_reads();
  void finish();
  void count_sent(std::size_t n);  // bytes that reached the socket
  void set_error(std::string text);
  template <class F>
  void call_out(F&& fn);

  std::shared_ptr<Loop> loop_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ChannelMsg> inbox_;
  bool ended_ = false;
  std::string last_error_;
  bool input_failed_ = false;
  std::size_t queued_ = 0;  // input not yet handed to libssh
  std::condition_variable room_cv_;

  // owner thread only
  std::deque<Op> ops_;
  ByteQueue outbox_;
  ByteQueue incoming_;  // written by any thread under mu_, moved to outbox_
  bool eof_wanted_ = false;
  bool eof_sent_ = false;
  bool close_wanted_ = false;
  bool eof_emitted_ = false;
  bool fd_write_shut_ = false;  // the socket has been told the channel's end
  // Both streams were found empty, and nothing has come in for them since
  // (the data callback took it or there was none): a read would only make
  // libssh poll the session.
  bool read_clean_ = true;  // the callbacks are in place before anything can come
  bool arrived_ = false;
  // A request answered SSH_AGAIN with the session's packet count at
  // `waiting_at_packets_`: only another packet can bring its answer.
  bool waiting_ = false;
  std::uint64_t waiting_at_packets_ = 0;
  bool finished_ = false;
  bool window_asked_ = false;  // the full window, after a relay's first input
  // What the server may send ahead (0: libssh's own window), raised again
  // once a quarter of it has been read.
  std::size_t wide_window_ = 0;
  std::size_t read_since_widened_ = 0;
  WritePace pace_;
  std::size_t window_left_ = 0;  // the window after the last write
  bool window_wanted_ = false;   // input waited after the last write
  std::shared_ptr<flow::TerminalFlow> flow_;
  bool flow_waiting_ = false;
  std::deque<Op> incoming_ops_;  // under mu_
  ssh_channel_callbacks_struct callbacks_{};
};

class Loop : public std::enable_shared_from_this<Loop> {
 public:
  Loop(ssh_session session, SshConnection::KeepAlive keepalive,
       std::shared_ptr<agent::AgentBridge> agent);
  ~Loop();

  void start();
  // Runs `fn` on the owner thread; false (and `fn` dropped) once it has stopped.
  bool post(std::function<void()> fn);
  void wake();
  // Asks the owner thread to send a disconnect and end, and waits until it
  // has (every channel's callbacks run). Should `limit` pass first, the
  // session counts as closed and the callbacks are revoked before this
  // returns: the thread, stuck somewhere, calls none of them afterwards.
  // On the owner thread it only asks.
  void shutdown(Clock::duration limit);
  // Asks the owner thread to end without waiting.
  void request_stop();
  bool on_owner_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Runs a callback of a caller's (an open's answer, a relay's end, a route,
  // a request's outcome) unless shutdown has revoked them. The owner thread
  // holds the gate while it runs, so a revocation waits for one under way.
  template <class F>
  void call_out(F&& fn) {
    if (!on_owner_thread()) {
      std::forward<F>(fn)();
      return;
    }
    std::lock_guard lock(gate_);
    if (!revoked_) std::forward<F>(fn)();
  }

  bool closed() const;
  void wait_closed() const;
  bool wait_closed_for(Clock::duration limit) const;
  std::optional<failure::ConnectError> failure() const;

  // ---- owner thread ----
  // `fd_nonblocking`: the core's relay socket is non-blocking already.
  void add_channel(std::shared_ptr<ChannelCore> core, bool fd_nonblocking = false);
  void add_listener(std::shared_ptr<ListenerCore> listener);
  // Sends a keep-alive probe as soon as no global request is pending (one
  // already in flight counts); `taken` is told true then, false when the
  // session has ended.
  void request_probe(std::function<void(bool)> taken);
  // A session-level request stepped until it stops answering SSH_AGAIN.
  void add_session_op(std::function<int(ssh_session)> step, std::function<void(int, std::string)> done);

  std::mutex routes_mu;
  std::map<std::uint32_t, std::shared_ptr<RemoteRoute>> routes;

  // A forwarded-tcpip open kept for its route: confirmed relaying to `fd`,
  // or refused when `fd` < 0. Unknown ids (answered, or the session ended)
  // only close the socket.
  void answer_pending(std::uint64_t id, int fd);

  // Packets libssh has taken in from the session so far (owner thread).
  std::uint64_t packets_in() const { return received_.in_packets; }
  // Whether exactly one channel relays a socket; others (a shell) may be open.
  bool lone_relay() const;  // owner thread
  // Every channel is a terminal waiting for its page, and the session has
  // nothing else under way: its socket is left unread (owner thread).
  bool input_held(bool probe_outstanding) const;

 private:
  void run();
  void end_session(std::optional<failure::ConnectError> failure);
  // Server messages wait in libssh's queue rather than going to a callback,
  // so that a forwarded-tcpip open can stay unanswered until its route knows.
  void drain_messages();
  enum class Answer : std::uint8_t { Refuse, Done, Kept };
  Answer handle_open(ssh_message msg);
  ssh_channel accept_to_socket(ssh_message msg, int local_fd, std::shared_ptr<agent::AgentBridge> slot);

  ssh_session session_;
  ssh_event event_ = nullptr;
  SshConnection::KeepAlive keepalive_;
  std::shared_ptr<agent::AgentBridge> agent_;
  int wake_fd_ = -1;
  std::thread thread_;

  std::mutex q_mu_;
  std::vector<std::function<void()>> queue_;
  bool stop_wanted_ = false;
  bool stopped_ = false;

  mutable std::mutex closed_mu_;
  mutable std::condition_variable closed_cv_;
  bool closed_ = false;
  bool done_ = false;  // run() has returned from its last callback
  std::optional<failure::ConnectError> failure_;

  // Recursive: a callback may lead to another (a request's outcome that
  // files a request on a dead session).
  std::recursive_timed_mutex gate_;
  bool revoked_ = false;  // under gate_

  // owner thread only
  std::vector<std::shared_ptr<ChannelCore>> channels_;
  std::vector<std::shared_ptr<ListenerCore>> listeners_;
  struct SessionOp {
    std::function<int(ssh_session)> step;
    std::function<void(int, std::string)> done;
  };
  std::deque<SessionOp> session_ops_;
  std::map<std::uint64_t, ssh_message> pending_opens_;
  std::vector<std::function<void(bool)>> probe_waiters_;
  std::uint64_t next_pending_ = 1;
  ssh_counter_struct received_{};   // packets libssh has taken in
  ssh_counter_struct socket_in_{};  // bytes libssh has read from the socket
  // The packet count when the server's messages were last all taken.
  std::uint64_t drained_at_ = UINT64_MAX;
  Clock::time_point last_traffic_;
  std::uint32_t unanswered_ = 0;
  bool dead_ = false;  // the session has ended; late work fails at once
  // One loop round's poll set, kept between rounds for its capacity.
  std::vector<pollfd> fds_;
  std::vector<ChannelCore*> polled_relays_;
  std::vector<std::size_t> listener_at_;
  std::vector<std::function<void()>> tasks_;
};

}  // namespace orv_ssh::session::detail
