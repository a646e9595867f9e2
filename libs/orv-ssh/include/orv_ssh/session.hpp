// One live, authenticated SSH connection, shared by reference count between
// every user of it (terminals, file browsers, tunnels, jump pools, batch jobs,
// monitors, the AI agent).
//
// libssh sessions are not thread-safe, so each connection has one owner
// thread that runs the session's event loop: it serves every channel, relays
// direct-tcpip channels to socket pairs, sends keep-alives and notices the end
// of the session. Every operation below may be called from any thread; it
// queues its work to the owner thread and waits for the answer.
//
// Deviations from the protocol settings the connection core asks for, because
// libssh 0.10 cannot be told them:
// - channel windows and packet sizes are libssh's own;
// - server-opened channels that are not served are refused with reason 1
//   (administratively prohibited) and libssh's description text, also where
//   reason 2 (agent unreachable) or 4 (too many agent channels) is meant;
// - a forwarded-tcpip channel is confirmed or refused by its route once the
//   route has reached its local target; refusals carry reason 1;
// - keep-alives are "keepalive@openssh.com" global requests with want-reply,
//   sent by the owner thread after `keepalive_secs` without traffic from the
//   server; libssh keeps one global request pending at a time, so a probe and
//   a remote-forward request wait for each other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/fifo_mutex.hpp"
#include "orv_ssh/exec.hpp"
#include "orv_ssh/facts.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/shell.hpp"

namespace orv_ssh::agent {
class AgentBridge;
}

namespace orv_ssh::session {

namespace detail {
class Loop;
class ChannelCore;
class ListenerCore;
}  // namespace detail

// An owned socket: one end of a socket pair whose other end the owner thread
// relays to an SSH channel. Reading and writing it is reading and writing the
// channel; closing it (or releasing the Stream) ends the channel.
class Stream {
 public:
  Stream() = default;
  explicit Stream(int fd) : fd_(fd) {}
  Stream(Stream&& other) noexcept : fd_(other.release()) {}
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the socket over; the Stream no longer closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// One message of a channel, in arrival order.
struct ChannelMsg {
  enum class Kind : std::uint8_t {
    Data,
    ExtendedData,  // `ext` holds the type (1: standard error)
    Eof,
    Close,         // the channel has ended; nothing follows
    ExitStatus,
    ExitSignal,
    Success,       // a request was accepted (or a channel opened)
    Failure,       // a request was refused (or a channel open; `bytes` has the text)
    Error,         // a request could not be sent; `bytes` has the library's text
  };
  Kind kind = Kind::Data;
  std::string bytes;         // Data, ExtendedData
  std::uint32_t ext = 0;     // ExtendedData
  std::uint32_t status = 0;  // ExitStatus
  std::string signal;        // ExitSignal: the name as the server sent it
};

// A refused or failed channel open.
struct OpenFailure {
  std::optional<std::uint32_t> reason;  // the server's refusal code; none for other failures
  std::string text;                     // the library's description
};

// A session channel served by the owner thread. Requests are sent in call
// order; their replies arrive as Success or Failure messages.
class Channel {
 public:
  Channel(Channel&&) noexcept;
  Channel& operator=(Channel&&) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();  // closes the channel

  void request_pty(std::string term, std::uint32_t cols, std::uint32_t rows);
  void request_exec(std::string command);
  void request_subsystem(std::string name);
  // Queued; the owner thread sends it as the channel's window allows while it
  // keeps reading.
  void write(std::string bytes);
  // Waits until at most `limit` bytes of what was written are still queued,
  // so that a writer feeding the channel from a stream holds no more than
  // that; false when the channel ended, its input failed or `stop` came
  // first.
  bool wait_queued(std::size_t limit, std::stop_token stop = {});
  void send_eof();
  // A "signal" request for the remote command ("TERM", "KILL": the name
  // without "SIG"). No reply is asked for, and a failure to send it is not
  // reported: a server may ignore signals.
  void signal(std::string name);
  void close();

  // The next message; none when the deadline passed, the stop was requested
  // or the channel's messages have ended.
  std::optional<ChannelMsg> next(std::optional<std::chrono::steady_clock::time_point> deadline = {},
                                 std::stop_token stop = {});
  // The library's text of the last failed request or write, if any.
  std::string last_error() const;

 private:
  friend class SshConnection;
  friend class orv_ssh::shell::Shell;
  explicit Channel(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ChannelCore> core_;
};

// A forwarded-tcpip channel the server has opened, not yet answered. It is
// answered exactly once: accepted, refused, or refused when released
// undecided. Refusals carry reason 1 (administratively prohibited): libssh
// 0.10 sends no other.
class PendingChannel {
 public:
  PendingChannel(PendingChannel&& other) noexcept;
  PendingChannel& operator=(PendingChannel&& other) noexcept;
  PendingChannel(const PendingChannel&) = delete;
  PendingChannel& operator=(const PendingChannel&) = delete;
  ~PendingChannel();

  const std::string& origin_host() const { return origin_host_; }
  std::uint16_t origin_port() const { return origin_port_; }

  // Confirms the channel; the stream carries it. Never waits: a channel that
  // can no longer be confirmed shows as a stream that ends at once. Fails only
  // when no socket pair could be made (the channel is then refused).
  std::expected<Stream, std::string> accept();
  void refuse();

 private:
  friend class detail::Loop;
  PendingChannel(std::weak_ptr<detail::Loop> loop, std::uint64_t id, std::string origin_host,
                 std::uint16_t origin_port);
  std::weak_ptr<detail::Loop> loop_;
  std::uint64_t id_ = 0;  // 0: answered
  std::string origin_host_;
  std::uint16_t origin_port_ = 0;
};

// The owner of a remote port forward: gets each channel the server opens for
// the forwarded port. Called on the owner thread; must return at once (start
// its own work elsewhere).
class RemoteRoute {
 public:
  virtual ~RemoteRoute() = default;
  virtual void incoming(PendingChannel channel) = 0;
};

// Why a "tcpip-forward" request failed.
struct ForwardRequestError {
  enum class Kind : std::uint8_t {
    Refused,    // the server answered no
    Failed,     // not sent, or no answer because the session ended
    Cancelled,  // the stop token came first
  };
  Kind kind = Kind::Failed;
  std::string text;
};

enum class TunnelOpenError : std::uint8_t { Prohibited, TargetFailed, Gone };

// A tunnel channel relayed by the owner thread straight to a connected socket
// of the caller's, sparing the socket-pair hop.
struct SocketRelay {
  // Taken over. The caller may keep a duplicate until the open is answered.
  int fd = -1;
  // Sent to the socket ahead of the channel's bytes and not counted.
  std::string greeting;
  std::shared_ptr<std::atomic<std::uint64_t>> from_socket;  // bytes read from the socket
  std::shared_ptr<std::atomic<std::uint64_t>> to_socket;    // bytes written to it
};

// Ends a relayed tunnel channel, or its open still under way. Any thread;
// nothing once the channel has ended.
class TunnelRelay {
 public:
  TunnelRelay() = default;
  void close() const;

 private:
  friend class SshConnection;
  explicit TunnelRelay(std::weak_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
  std::weak_ptr<detail::ChannelCore> core_;
};

// A listening socket whose connections the owner thread takes in itself: a
// forward's SOCKS5 handshake, open and relay then never change threads.
struct LentListener {
  int fd = -1;  // listening; stays the lender's, who closes it only once the lease has ended
  std::optional<std::pair<std::string, std::uint16_t>> target;  // none: SOCKS5 asks per connection
  std::size_t max_connections = 1;  // more wait in the system's queue
  std::chrono::milliseconds handshake_limit{10000};
  std::chrono::milliseconds open_limit{20000};
  // The owner thread calls these; each must return at once.
  // Whether a SOCKS client's target may be opened; the callee reports a refusal.
  std::function<bool(std::string_view host, std::uint16_t port)> allowed;
  // An open's outcome (none: not in time); answers the SOCKS reply for a failure.
  std::function<std::uint8_t(std::string_view host, std::uint16_t port,
                             std::optional<std::expected<void, TunnelOpenError>> outcome)>
      opened;
  std::function<void()> connection_started;
  std::function<void()> connection_ended;
  std::shared_ptr<std::atomic<std::uint64_t>> from_socket;  // bytes read from relayed sockets
  std::shared_ptr<std::atomic<std::uint64_t>> to_socket;    // bytes written to them
};

// Ends a lent listener: the owner thread stops taking connections and ends
// those it took. Any thread; once close() has returned the fd is no longer
// watched (after at most about two seconds should the owner thread be stuck).
class ListenerLease {
 public:
  ListenerLease() = default;
  explicit operator bool() const { return static_cast<bool>(core_.lock()); }
  void close() const;

 private:
  friend class SshConnection;
  explicit ListenerLease(std::weak_ptr<detail::ListenerCore> core) : core_(std::move(core)) {}
  std::weak_ptr<detail::ListenerCore> core_;
};

// What the session shares between the owner thread and the connection object.
struct ConnParts {
  std::shared_ptr<agent::AgentBridge> agent;  // present when forwarding the agent
  std::shared_ptr<void> transport;            // what carries the session (a proxy command)
};

class SshConnection : public std::enable_shared_from_this<SshConnection> {
 public:
  struct KeepAlive {
    std::uint32_t interval_secs = 0;  // 0: never probe
    std::uint32_t count = 1;          // unanswered probes before the end
  };

  // Takes over an authenticated libssh session (which owns its socket) and
  // starts the owner thread.
  static std::shared_ptr<SshConnection> create(void* ssh_session, ConnParts parts,
                                               KeepAlive keepalive);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // ---- Parent link, end of the session ----
  // `keep` is held for the life of the link (a jump pool's lease).
  void set_parent(std::string name, std::shared_ptr<SshConnection> parent,
                  std::shared_ptr<void> keep = {});
  std::optional<std::string> lost_jump() const;
  std::optional<failure::ConnectError> close_cause() const;
  bool is_closed() const;
  void wait_closed() const;
  bool wait_closed_for(std::chrono::steady_clock::duration limit) const;
  // Queues one keep-alive probe (want-reply) on the session: done once the
  // owner thread has sent it (or one is already in flight), not when the
  // server answers; the text "Disconnected" when the session has ended,
  // "timeout" when `limit` passed first.
  std::expected<void, std::string> keep_alive(std::chrono::milliseconds limit);
  // Sends a disconnect (reason 11) and marks the connection closed; returns
  // within about 2 seconds whatever the session does.
  void close();

  // ---- Facts about the server ----
  bool exec_refused() const;
  void note_sftp_home(std::string_view path);
  bool is_windows_host() const;

  // ---- Channels ----
  std::expected<Channel, OpenFailure> open_channel(std::stop_token stop = {});
  // A deadline that passes first ends the wait with the text "timeout".
  std::expected<Stream, OpenFailure> open_direct_tcpip(
      std::string_view host, std::uint16_t port, std::stop_token stop = {},
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // A session channel running the subsystem `name` (such as "sftp"), relayed
  // to the returned stream once the server has accepted the request. A
  // refusal, or `time_limit` passing first, gives a failure with its text.
  std::expected<Stream, OpenFailure> open_subsystem(std::string_view name,
                                                    std::chrono::milliseconds time_limit);
  std::expected<Stream, TunnelOpenError> open_tunnel(std::string_view host, std::uint16_t port,
                                                     std::stop_token stop = {});
  // open_tunnel without waiting: `done` runs once with the outcome, on the
  // owner thread or, when the connection has ended, on this one. It must
  // return at once. A stream the caller no longer wants is simply dropped.
  using TunnelDone = std::function<void(std::expected<Stream, TunnelOpenError>)>;
  void open_tunnel_async(std::string_view host, std::uint16_t port, TunnelDone done);
  // open_tunnel_async relaying to `relay.fd` from the open's success on.
  // `opened` runs once with the outcome, `ended` once the socket is closed
  // (after a failed open as well); both as `done` above.
  using RelayOpened = std::function<void(std::expected<void, TunnelOpenError>)>;
  TunnelRelay open_tunnel_relay_async(std::string_view host, std::uint16_t port, SocketRelay relay,
                                      RelayOpened opened, std::function<void()> ended);
  // Serves `listener` on the owner thread until the lease is closed or the
  // session ends; `returned` runs once after that, when the fd is no longer
  // watched (on the owner thread, or on this one when the session has
  // already ended, in which case the lease is empty).
  ListenerLease lend_listener(LentListener listener, std::function<void()> returned);
  // "tcpip-forward": the bound port (the requested one; for 0 a free one of
  // the dynamic range, or the server's choice where the server refuses
  // numbered ones). The route serves the channels that arrive; it is filed
  // under the requested port before the request goes out and under the bound
  // port once granted. One request or cancellation runs at a time. A stop
  // abandons the wait: the route filed for it is removed, and a grant that
  // arrives later is cancelled again.
  std::expected<std::uint16_t, ForwardRequestError> request_remote_forward(
      std::string_view address, std::uint16_t port, std::shared_ptr<RemoteRoute> route,
      std::stop_token stop = {});
  std::expected<void, std::string> cancel_remote_forward(std::string_view address,
                                                         std::uint16_t port);

  // ---- Agent forwarding ----
  // The connection's forwarding bridge, present when its options asked for
  // forwarding: a session arms it and takes its report when it ends.
  const std::shared_ptr<agent::AgentBridge>& agent_bridge() const { return parts_.agent; }

  // ---- Interactive shell ----
  std::expected<std::pair<shell::Shell, shell::AgentForwardOutcome>, std::string> open_shell(
      const shell::ShellParams& params);

  // ---- Commands ----
  // `input` is sent from where it lies, never copied: it stays valid for
  // the call, which returns only once the owner thread no longer reads it.
  std::expected<exec::ExecOutcome, std::string> exec_run(std::string_view command,
                                                         std::optional<std::string_view> input,
                                                         std::size_t limit, bool pty,
                                                         std::stop_token stop = {});
  std::expected<std::string, std::string> exec_capture(std::string_view command,
                                                       std::size_t limit,
                                                       std::chrono::milliseconds time_limit);
  std::expected<std::string, std::string> exec_query(std::string_view command, std::size_t limit,
                                                     std::chrono::milliseconds time_limit);
  // exec_query with 16 KiB and 2 seconds.
  std::expected<std::string, std::string> query_script(std::string_view command);

  // ---- Remote shell facts ----
  std::expected<std::vector<facts::ShellProc>, std::string> shell_procs();
  std::expected<std::string, std::string> run_cwd_script();
  std::expected<std::vector<facts::Foreground>, std::string> foreground_processes(bool all);

 private:
  struct ParentLink {
    std::string name;
    std::shared_ptr<SshConnection> connection;
    std::shared_ptr<void> keep;
  };

  SshConnection() = default;

  std::shared_ptr<detail::Loop> loop_;
  ConnParts parts_;
  mutable std::mutex parent_mu_;
  std::optional<ParentLink> parent_;
  // One at a time, served in arrival order: remote-forward requests and
  // cancellations; exec_query captures.
  orv_core::FifoMutex forward_mu_;
  orv_core::FifoMutex query_mu_;
  std::atomic<bool> exec_refused_{false};
  std::atomic<bool> windows_host_{false};
};

}  // namespace orv_ssh::session

namespace orv_ssh::sftp {

// The error of opening the SFTP subsystem and of writing through it.
struct SftpError {
  enum class Kind : std::uint8_t { Ssh, Sftp, Io };
  Kind kind = Kind::Ssh;
  std::string text;  // the carried error's text

  // "ssh: ...", "sftp: ..." or "io: ...".
  std::string display() const;
};

}  // namespace orv_ssh::sftp
