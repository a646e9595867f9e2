#include "orv_ssh/session.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <random>
#include <utility>

#include "channel_open.hpp"
#include "lent_listener.hpp"
#include "libssh_error.hpp"
#include "loop.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ssh::session {

using detail::ChannelCore;
using detail::Op;

// ---- Stream ----

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Stream::~Stream() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- Channel ----

Channel::Channel(Channel&&) noexcept = default;
Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    if (core_) core_->enqueue(Op{Op::Kind::Close});
    core_ = std::move(other.core_);
  }
  return *this;
}
Channel::~Channel() {
  if (core_) core_->enqueue(Op{Op::Kind::Close});
}

void Channel::request_pty(std::string term, std::uint32_t cols, std::uint32_t rows) {
  core_->enqueue(Op{Op::Kind::Pty, std::move(term), {}, cols, rows});
}
void Channel::request_exec(std::string command) {
  core_->enqueue(Op{Op::Kind::Exec, std::move(command)});
}
void Channel::request_subsystem(std::string name) {
  core_->enqueue(Op{Op::Kind::Subsystem, std::move(name)});
}
void Channel::write(std::string bytes) { core_->write(std::move(bytes)); }
bool Channel::wait_queued(std::size_t limit, std::stop_token stop) { return core_->wait_queued(limit, stop); }
void Channel::send_eof() { core_->enqueue(Op{Op::Kind::Eof}); }
void Channel::signal(std::string name) { core_->enqueue(Op{Op::Kind::Signal, std::move(name)}); }
void Channel::close() { core_->enqueue(Op{Op::Kind::Close}); }

std::optional<ChannelMsg> Channel::next(std::optional<std::chrono::steady_clock::time_point> deadline,
                                        std::stop_token stop) {
  return core_->next(deadline, std::move(stop));
}

std::string Channel::last_error() const { return core_->last_error(); }

// ---- opening channels ----

namespace detail {

std::expected<std::shared_ptr<ChannelCore>, OpenFailure> open_core(
    const std::shared_ptr<Loop>& loop, Op open, int relay_fd,
    std::optional<Clock::time_point> deadline, std::stop_token stop) {
  auto core = std::make_shared<ChannelCore>(loop);
  core->relay_fd = relay_fd;
  if (!loop->post([l = loop.get(), core] { l->add_channel(core); })) {
    if (relay_fd >= 0) ::close(relay_fd);
    core->relay_fd = -1;
    return std::unexpected(OpenFailure{std::nullopt, "Disconnected"});
  }
  core->enqueue(std::move(open));
  for (;;) {
    std::optional<ChannelMsg> m = core->next(deadline, stop);
    if (!m) {
      core->enqueue(Op{Op::Kind::Close});
      if (stop.stop_requested()) return std::unexpected(OpenFailure{std::nullopt, "cancelled"});
      if (deadline && Clock::now() >= *deadline) {
        return std::unexpected(OpenFailure{std::nullopt, std::string(exec::kTimeout)});
      }
      return std::unexpected(OpenFailure{std::nullopt, "Disconnected"});
    }
    switch (m->kind) {
      case ChannelMsg::Kind::Success:
        return core;
      case ChannelMsg::Kind::Failure:
        return std::unexpected(OpenFailure{open_refusal_code(m->bytes), m->bytes});
      case ChannelMsg::Kind::Error:
        return std::unexpected(OpenFailure{std::nullopt, m->bytes});
      case ChannelMsg::Kind::Close:
        return std::unexpected(OpenFailure{std::nullopt, "Disconnected"});
      default:
        break;
    }
  }
}

}  // namespace detail

// ---- PendingChannel ----

PendingChannel::PendingChannel(std::weak_ptr<detail::Loop> loop, std::uint64_t id,
                               std::string origin_host, std::uint16_t origin_port)
    : loop_(std::move(loop)), id_(id), origin_host_(std::move(origin_host)),
      origin_port_(origin_port) {}

PendingChannel::PendingChannel(PendingChannel&& other) noexcept
    : loop_(std::move(other.loop_)), id_(std::exchange(other.id_, 0)),
      origin_host_(std::move(other.origin_host_)), origin_port_(other.origin_port_) {}

PendingChannel& PendingChannel::operator=(PendingChannel&& other) noexcept {
  if (this != &other) {
    refuse();
    loop_ = std::move(other.loop_);
    id_ = std::exchange(other.id_, 0);
    origin_host_ = std::move(other.origin_host_);
    origin_port_ = other.origin_port_;
  }
  return *this;
}

PendingChannel::~PendingChannel() { refuse(); }

std::expected<Stream, std::string> PendingChannel::accept() {
  const std::uint64_t id = std::exchange(id_, 0);
  if (id == 0) return std::unexpected(std::string("already answered"));
  auto loop = loop_.lock();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    if (loop) loop->post([l = loop.get(), id] { l->answer_pending(id, -1); });
    return std::unexpected(std::string("socketpair failed"));
  }
  if (!loop || !loop->post([l = loop.get(), id, fd = sv[0]] { l->answer_pending(id, fd); })) {
    ::close(sv[0]);
  }
  return Stream(sv[1]);
}

void PendingChannel::refuse() {
  const std::uint64_t id = std::exchange(id_, 0);
  if (id == 0) return;
  if (auto loop = loop_.lock()) loop->post([l = loop.get(), id] { l->answer_pending(id, -1); });
}

// ---- SshConnection ----

std::shared_ptr<SshConnection> SshConnection::create(void* ssh_session, ConnParts parts,
                                                     KeepAlive keepalive) {
  std::shared_ptr<SshConnection> c(new SshConnection());
  c->parts_ = std::move(parts);
  c->loop_ = std::make_shared<detail::Loop>(static_cast<::ssh_session>(ssh_session), keepalive,
                                            c->parts_.agent);
  c->loop_->start();
  return c;
}

SshConnection::~SshConnection() {
  if (!loop_) return;
  if (loop_->on_owner_thread()) {
    loop_->request_stop();
  } else {
    loop_->shutdown(std::chrono::seconds(2));
  }
}

void SshConnection::set_parent(std::string name, std::shared_ptr<SshConnection> parent,
                               std::shared_ptr<void> keep) {
  std::optional<ParentLink> old;
  {
    std::lock_guard lock(parent_mu_);
    old = std::move(parent_);
    parent_ = ParentLink{std::move(name), std::move(parent), std::move(keep)};
  }
}

std::optional<std::string> SshConnection::lost_jump() const {
  std::shared_ptr<SshConnection> parent;
  std::string name;
  {
    std::lock_guard lock(parent_mu_);
    if (!parent_) return std::nullopt;
    parent = parent_->connection;
    name = parent_->name;
  }
  // A broken hop ends the tunnel under this connection from the hop's own
  // owner thread, which may mark the hop closed a moment after this end has
  // noticed; a connection that failed gives it that moment.
  constexpr auto kHopSettle = std::chrono::seconds(2);
  if (!parent->is_closed() && is_closed() && loop_->failure()) parent->wait_closed_for(kHopSettle);
  if (!parent->is_closed()) return std::nullopt;
  if (auto up = parent->lost_jump()) return up;
  return name;
}

std::optional<failure::ConnectError> SshConnection::close_cause() const {
  if (auto name = lost_jump()) {
    return failure::ConnectError::raw(orv_i18n::Msg("be.ssh.jump.lost").arg("name", *name).render());
  }
  return loop_->failure();
}

bool SshConnection::is_closed() const { return loop_->closed(); }
void SshConnection::wait_closed() const { loop_->wait_closed(); }
bool SshConnection::wait_closed_for(std::chrono::steady_clock::duration limit) const {
  return loop_->wait_closed_for(limit);
}

void SshConnection::close() {
  if (loop_->closed()) return;
  loop_->shutdown(std::chrono::seconds(2));
}

bool SshConnection::exec_refused() const { return exec_refused_.load(); }

void SshConnection::note_sftp_home(std::string_view path) {
  if (path.size() >= 3 && path[0] == '/' &&
      ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z')) &&
      path[2] == ':') {
    windows_host_.store(true);
  }
}

bool SshConnection::is_windows_host() const { return windows_host_.load(); }

std::expected<Channel, OpenFailure> SshConnection::open_channel(std::stop_token stop) {
  auto core = detail::open_core(loop_, Op{Op::Kind::OpenSession}, -1, std::nullopt, std::move(stop));
  if (!core) return std::unexpected(core.error());
  return Channel(std::move(*core));
}

std::expected<Stream, OpenFailure> SshConnection::open_direct_tcpip(
    std::string_view host, std::uint16_t port, std::stop_token stop,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return std::unexpected(OpenFailure{std::nullopt, "socketpair failed"});
  }
  auto core = detail::open_core(loop_, Op{Op::Kind::OpenForward, std::string(host), {}, port},
                                sv[0], deadline, std::move(stop));
  if (!core) {
    ::close(sv[1]);
    return std::unexpected(core.error());
  }
  return Stream(sv[1]);
}

std::expected<Stream, OpenFailure> SshConnection::open_subsystem(
    std::string_view name, std::chrono::milliseconds time_limit) {
  const auto deadline = detail::Clock::now() + time_limit;
  auto core = detail::open_core(loop_, Op{Op::Kind::OpenSession}, -1, deadline, {});
  if (!core) return std::unexpected(core.error());
  auto fail = [&](std::string text) {
    (*core)->enqueue(Op{Op::Kind::Close});
    return std::unexpected(OpenFailure{std::nullopt, std::move(text)});
  };
  (*core)->enqueue(Op{Op::Kind::Subsystem, std::string(name)});
  // Output that follows the answer stays queued and is relayed first.
  for (;;) {
    std::optional<ChannelMsg> m = (*core)->next(deadline, {});
    if (!m) {
      return fail(detail::Clock::now() >= deadline ? std::string(exec::kTimeout) : "Disconnected");
    }
    if (m->kind == ChannelMsg::Kind::Success) break;
    if (m->kind == ChannelMsg::Kind::Failure || m->kind == ChannelMsg::Kind::Error) {
      return fail("subsystem \"" + std::string(name) + "\" refused: " + m->bytes);
    }
    if (m->kind == ChannelMsg::Kind::Close || m->kind == ChannelMsg::Kind::Eof) {
      return fail("Disconnected");
    }
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return fail("socketpair failed");
  }
  // A subsystem carries bulk transfers (SFTP): across a long link the
  // bytes in flight, not the link, would set their pace.
  constexpr std::size_t kSubsystemWindow = 4 * 1024 * 1024;
  if (!(*core)->attach_relay(sv[0], kSubsystemWindow)) {
    ::close(sv[1]);
    return fail("Disconnected");
  }
  return Stream(sv[1]);
}

std::expected<Stream, TunnelOpenError> SshConnection::open_tunnel(std::string_view host,
                                                                  std::uint16_t port,
                                                                  std::stop_token stop) {
  auto s = open_direct_tcpip(host, port, std::move(stop));
  if (s) return std::move(*s);
  if (!s.error().reason) return std::unexpected(TunnelOpenError::Gone);
  return std::unexpected(*s.error().reason == 1 ? TunnelOpenError::Prohibited
                                                : TunnelOpenError::TargetFailed);
}

std::expected<void, std::string> SshConnection::keep_alive(std::chrono::milliseconds limit) {
  auto taken = std::make_shared<std::promise<bool>>();
  auto fut = taken->get_future();
  if (!loop_->post([l = loop_.get(), taken] {
        l->request_probe([taken](bool ok) { taken->set_value(ok); });
      })) {
    return std::unexpected(std::string("Disconnected"));
  }
  if (fut.wait_for(limit) != std::future_status::ready) {
    return std::unexpected(std::string(exec::kTimeout));
  }
  if (!fut.get()) return std::unexpected(std::string("Disconnected"));
  return {};
}

// The answer to a tunnel channel's open.
std::expected<void, TunnelOpenError> detail::tunnel_open_outcome(const ChannelMsg& m) {
  if (m.kind == ChannelMsg::Kind::Success) return {};
  if (m.kind == ChannelMsg::Kind::Failure) {
    if (const auto code = open_refusal_code(m.bytes)) {
      return std::unexpected(*code == 1 ? TunnelOpenError::Prohibited : TunnelOpenError::TargetFailed);
    }
  }
  return std::unexpected(TunnelOpenError::Gone);
}

void SshConnection::open_tunnel_async(std::string_view host, std::uint16_t port,
                                      TunnelDone done) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    done(std::unexpected(TunnelOpenError::Gone));
    return;
  }
  auto core = std::make_shared<ChannelCore>(loop_);
  core->relay_fd = sv[0];
  auto mine = std::make_shared<Stream>(sv[1]);
  core->open_watch = [done, mine](const ChannelMsg& m) {
    auto outcome = detail::tunnel_open_outcome(m);
    if (outcome) {
      done(std::move(*mine));
    } else {
      done(std::unexpected(outcome.error()));
    }
  };
  core->enqueue_before_start(Op{Op::Kind::OpenForward, std::string(host), {}, port});
  if (!loop_->post([l = loop_.get(), core] { l->add_channel(core); })) {
    ::close(sv[0]);
    core->relay_fd = -1;
    core->end_messages();
  }
}

TunnelRelay SshConnection::open_tunnel_relay_async(std::string_view host, std::uint16_t port,
                                                   SocketRelay relay, RelayOpened opened,
                                                   std::function<void()> ended) {
  auto core = std::make_shared<ChannelCore>(loop_);
  core->relay_fd = relay.fd;
  core->to_fd.append(relay.greeting);
  core->uncounted = relay.greeting.size();
  core->from_fd_count = std::move(relay.from_socket);
  core->to_fd_count = std::move(relay.to_socket);
  core->relay_ended = std::move(ended);
  core->open_watch = [opened = std::move(opened)](const ChannelMsg& m) {
    opened(detail::tunnel_open_outcome(m));
  };
  core->enqueue_before_start(Op{Op::Kind::OpenForward, std::string(host), {}, port});
  TunnelRelay handle(core);
  if (!loop_->post([l = loop_.get(), core] { l->add_channel(core); })) {
    ::close(core->relay_fd);
    core->relay_fd = -1;
    core->end_messages();
    if (auto end = std::exchange(core->relay_ended, {})) end();
  }
  return handle;
}

ListenerLease SshConnection::lend_listener(LentListener listener, std::function<void()> returned) {
  auto core = std::make_shared<detail::ListenerCore>(loop_, std::move(listener), std::move(returned));
  if (!loop_->post([l = loop_.get(), core] { l->add_listener(core); })) {
    core->end();
    return {};
  }
  return ListenerLease(core);
}

void ListenerLease::close() const {
  if (auto core = core_.lock()) core->close();
}

void TunnelRelay::close() const {
  if (auto core = core_.lock()) core->enqueue(detail::Op{detail::Op::Kind::Close});
}

namespace {

// A port-0 grant whose port libssh could not read is asked for again this
// many times in all.
constexpr int kPortZeroAttempts = 3;
// Chosen ports asked for before the server's choice: a refusal of one is
// most often a port in use there.
constexpr int kChosenAttempts = 3;

// For "any port" a port is asked for by number first: libssh 0.10 reads the
// port of a port-0 grant from the last packet it handled, another one's when
// more arrived with the grant, so the server's own choice is asked for only
// where chosen ones are refused. They are drawn above the ports Linux gives
// outgoing connections (32768-60999): a busy server holds thousands of
// those, each for a minute after its connection closed, and a listener
// cannot take one.
std::uint16_t any_port() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(61000, 65535)(gen));
}

// One "tcpip-forward" request: its attempts on the owner thread and the
// caller waiting for the outcome.
struct ForwardAsk : std::enable_shared_from_this<ForwardAsk> {
  using Result = std::expected<std::uint16_t, ForwardRequestError>;

  ForwardAsk(std::shared_ptr<detail::Loop> l, std::string a, std::uint16_t p, std::shared_ptr<RemoteRoute> r)
      : loop(std::move(l)), addr(std::move(a)), port(p), route(std::move(r)) {}

  // Files the route under `p` unless another request's route holds it.
  bool file(std::uint32_t p) const {
    std::lock_guard lock(loop->routes_mu);
    auto [it, added] = loop->routes.try_emplace(p, route);
    return added || it->second == route;
  }
  // Removes the route filed under `p` when it is still this request's.
  void unfile(std::uint32_t p) const {
    std::lock_guard lock(loop->routes_mu);
    auto it = loop->routes.find(p);
    if (it != loop->routes.end() && it->second == route) loop->routes.erase(it);
  }

  // Owner thread. The route is filed under a numbered port before the
  // request goes out, so that a channel right after the grant finds it.
  void send(std::uint16_t asked) {
    // libssh writes a port-0 grant's port there, 0 when it could not read
    // it; a refusal or a failure leaves it alone.
    auto bound = std::make_shared<int>(-1);
    auto denied = std::make_shared<bool>(false);
    loop->add_session_op(
        [self = shared_from_this(), asked, bound, denied](ssh_session s) {
          const int rc = ssh_channel_listen_forward(s, self->addr.c_str(), asked, bound.get());
          if (rc == SSH_ERROR) {
            *denied = *bound != 0 && ssh_is_connected(s) != 0 && ssh_get_error_code(s) == SSH_REQUEST_DENIED;
          }
          return rc;
        },
        [self = shared_from_this(), asked, bound, denied](int rc, std::string text) {
          self->answered(asked, rc, *bound, *denied, std::move(text));
        });
  }

  void answered(std::uint16_t asked, int rc, int bound, bool denied, std::string text) {
    const bool granted = rc == SSH_OK || (asked == 0 && bound == 0);
    const int actual = asked != 0 ? asked : bound;
    // A read port that another forward of the connection holds is not this
    // grant's either.
    const bool known = granted && actual > 0 && actual <= 0xFFFF && (asked != 0 || file(actual));
    std::unique_lock lock(mu);
    if (abandoned) {
      // Nobody waits for this grant: take it back so that no stale route
      // serves a later channel.
      if (asked != 0) unfile(asked);
      if (known) {
        unfile(actual);
        loop->add_session_op(
            [addr = addr, actual](ssh_session s) { return ssh_channel_cancel_forward(s, addr.c_str(), actual); },
            [](int, std::string) {});
      }
      return;
    }
    if (known) {
      result = Result(static_cast<std::uint16_t>(actual));
      cv.notify_all();
      return;
    }
    if (asked != 0) unfile(asked);
    if (granted) {
      // The server listens on a port nobody knows; its channels find no
      // route and are refused.
      if (++lost < kPortZeroAttempts) {
        lock.unlock();
        send(0);
        return;
      }
      result = Result(std::unexpect,
                      ForwardRequestError{ForwardRequestError::Kind::Failed,
                                          orv_i18n::Msg("be.ssh.forward.portUnknown").render()});
    } else if (port == 0 && asked != 0 && denied) {
      // In use there, or numbered ports are not granted: another one, then
      // the server's choice.
      lock.unlock();
      std::uint16_t next = 0;
      if (chosen < kChosenAttempts) {
        ++chosen;
        do {
          next = any_port();
        } while (!file(next));
      }
      send(next);
      return;
    } else {
      const auto kind = denied ? ForwardRequestError::Kind::Refused : ForwardRequestError::Kind::Failed;
      result = Result(std::unexpect, ForwardRequestError{kind, std::move(text)});
    }
    cv.notify_all();
  }

  const std::shared_ptr<detail::Loop> loop;
  const std::string addr;
  const std::uint16_t port;
  const std::shared_ptr<RemoteRoute> route;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result> result;  // under mu
  bool abandoned = false;        // under mu
  int lost = 0;                  // owner thread
  int chosen = 1;                // owner thread
};

}  // namespace

std::expected<std::uint16_t, ForwardRequestError> SshConnection::request_remote_forward(
    std::string_view address, std::uint16_t port, std::shared_ptr<RemoteRoute> route,
    std::stop_token stop) {
  std::unique_lock forward(forward_mu_, std::defer_lock);
  // The lock is a ticket lock without a stop: a stop while queued for it is
  // noticed once it is ours, before anything is sent.
  forward.lock();
  if (stop.stop_requested()) {
    return std::unexpected(ForwardRequestError{ForwardRequestError::Kind::Cancelled, "cancelled"});
  }
  auto ask = std::make_shared<ForwardAsk>(loop_, std::string(address), port, std::move(route));
  std::uint16_t first = port;
  if (first == 0) {
    do {
      first = any_port();
    } while (!ask->file(first));
  } else {
    ask->file(first);
  }
  if (!loop_->post([ask, first] { ask->send(first); })) {
    ask->unfile(first);
    return std::unexpected(ForwardRequestError{ForwardRequestError::Kind::Failed,
                                               orv_i18n::Msg("be.ssh.request.sessionEnded").render()});
  }
  // Made before the lock is taken: it runs at once when the stop came first.
  std::stop_callback wake(stop, [ask] {
    std::lock_guard l(ask->mu);
    ask->cv.notify_all();
  });
  std::unique_lock lock(ask->mu);
  ask->cv.wait(lock, [&] { return ask->result.has_value() || stop.stop_requested(); });
  if (ask->result) return std::move(*ask->result);
  ask->abandoned = true;
  lock.unlock();
  ask->unfile(first);
  return std::unexpected(ForwardRequestError{ForwardRequestError::Kind::Cancelled, "cancelled"});
}

std::expected<void, std::string> SshConnection::cancel_remote_forward(std::string_view address,
                                                                      std::uint16_t port) {
  std::lock_guard forward(forward_mu_);
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto fut = done->get_future();
  std::string addr(address);
  detail::Loop* loop = loop_.get();
  {
    std::lock_guard lock(loop->routes_mu);
    loop->routes.erase(port);
  }
  const bool posted = loop_->post([loop, done, addr, port] {
    loop->add_session_op(
        [addr, port](ssh_session s) { return ssh_channel_cancel_forward(s, addr.c_str(), port); },
        [done](int rc, std::string text) {
          if (rc != SSH_OK) {
            done->set_value(std::unexpected(std::move(text)));
          } else {
            done->set_value({});
          }
        });
  });
  if (!posted) return std::unexpected(std::string("Disconnected"));
  try {
    return fut.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("Disconnected"));
  }
}

}  // namespace orv_ssh::session

namespace orv_ssh::sftp {

std::string SftpError::display() const {
  switch (kind) {
    case Kind::Ssh:
      return "ssh: " + text;
    case Kind::Sftp:
      return "sftp: " + text;
    case Kind::Io:
      return "io: " + text;
  }
  return text;
}

}  // namespace orv_ssh::sftp
