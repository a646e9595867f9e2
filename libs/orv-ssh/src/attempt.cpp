/*
 * Takes a connection from a host name to an authenticated SSH session and turns failures on the
 * way into a ConnectError. connect_with_fallback makes one or two attempts through connect_once,
 * which gives each a fresh time budget and a fresh flag for a refused host key. connect_inner then
 * runs the transport, the handshake, the host-key check and the authentication in that order, so
 * no credentials are used before the key is accepted. A Stopper built from the shared context and
 * the budget is asked between short waits, which is why sockets and libssh run nonblocking. The
 * libssh session belongs to a local holder until the finished connection takes it over.
 */
#include "attempt.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "key_blob.hpp"
#include "libssh_error.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/proxy_command.hpp"

namespace orv_ssh::connect {
namespace {

using Clock = std::chrono::steady_clock;

// libssh reads the known-hosts files only to order the host-key algorithms;
// the checks are ours, so it gets an empty file. A regular one: anything else
// makes libssh log two warnings for each file on every connection.
const std::string& empty_known_hosts() {
  // Made once per process. The descriptor is left open on purpose: the /proc path works only while
  // it stays open.
  static const std::string path = [] {
    const int fd = ::memfd_create("orv-empty-known-hosts", MFD_CLOEXEC);
    return fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string("/dev/null");
  }();
  return path;
}

// The storage fits either address family, so the real size has to travel with it for connect.
struct Addr {
  sockaddr_storage storage{};
  socklen_t len = 0;
};

// The addresses of a host, resolved on a thread of its own so that a stop or
// an expired budget does not wait for the resolver.
std::expected<std::vector<Addr>, ConnectError> resolve(const std::string& host, std::uint16_t port,
                                                       const Stopper& stop) {
  Addr literal;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
  // A numeric address is answered right here, without a thread or a resolver.
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    literal.len = sizeof(sockaddr_in);
    return std::vector<Addr>{literal};
  }
  std::string bare = host;
  // Turns "[::1]" into "::1" for the IPv6 parser. The size check leaves "[]" alone, and the
  // resolver below still gets the host as written.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (::inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    literal.len = sizeof(sockaddr_in6);
    return std::vector<Addr>{literal};
  }

  using Result = std::optional<std::vector<Addr>>;
  // Shared with the thread, which also has its own copies of host and port: this function may
  // return on a stop while getaddrinfo is still running, and the late result must still have
  // somewhere to go.
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> fut = promise->get_future();
  std::thread([promise, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) {
      // An empty optional stands for a failed lookup; the caller reports it as NotFound, just like
      // an empty list.
      promise->set_value(std::nullopt);
      return;
    }
    std::vector<Addr> out;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
      Addr a;
      std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
      a.len = p->ai_addrlen;
      out.push_back(a);
    }
    ::freeaddrinfo(res);
    promise->set_value(std::move(out));
  }).detach();
  // Each wait lasts one slice at most, so a stop is noticed within about 50 ms however long the
  // resolver takes.
  while (fut.wait_for(stop.slice()) != std::future_status::ready) {
    if (auto e = stop.check()) return std::unexpected(*e);
  }
  Result r = fut.get();
  if (!r || r->empty()) return std::unexpected(ConnectError(Kind::NotFound));
  return std::move(*r);
}

// On success the caller owns the returned descriptor, which stays nonblocking; on failure it has
// been closed here.
std::expected<int, ConnectError> connect_addr(const Addr& a, const Stopper& stop) {
  const int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(failure::classify_io({errno, std::system_category()}));
  // A nonblocking connect normally answers EINPROGRESS, which means the outcome is awaited below.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.len) != 0 &&
      errno != EINPROGRESS) {
    // Kept before close, which may change errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(failure::classify_io({err, std::system_category()}));
  }
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const auto ms = static_cast<int>(stop.slice().count());
    // Zero (the slice is over) and a negative result such as an interrupted poll both lead to the
    // stop check and another round.
    if (::poll(&p, 1, ms) > 0) break;
    if (auto e = stop.check()) {
      ::close(fd);
      return std::unexpected(*e);
    }
  }
  // A ready socket only says that the connect has finished, not that it worked; SO_ERROR holds the
  // outcome.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    ::close(fd);
    return std::unexpected(failure::classify_io({err, std::system_category()}));
  }
  // Turns off the delay that gathers small writes, which would make interactive typing lag.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Tries the addresses one after another in the resolver's order, all on the same budget, and
// returns the first socket that connects.
std::expected<int, ConnectError> tcp_connect(const std::string& host, std::uint16_t port,
                                             const Stopper& stop) {
  auto addrs = resolve(host, port, stop);
  if (!addrs) return std::unexpected(addrs.error());
  // Only a starting value: a successful resolve holds at least one address, so a real failure
  // replaces it before it could be returned.
  ConnectError last(Kind::Refused);
  for (const Addr& a : *addrs) {
    auto fd = connect_addr(a, stop);
    if (fd) return *fd;
    // These kinds end the loop only when the stopper confirms that the whole attempt is over.
    // Otherwise the failure concerns this address alone and the next one gets its turn.
    if (fd.error().kind() == Kind::Cancelled || fd.error().kind() == Kind::Timeout) {
      if (stop.check()) return std::unexpected(fd.error());
    }
    last = fd.error();
  }
  return std::unexpected(last);
}

// The transport's failure through a jump host, named after the last hop.
ConnectError jump_failure(const session::OpenFailure& f, const Ctx& ctx) {
  const auto& hops = ctx.options->chain.hops;
  // Without a reason code only the text is left to classify.
  if (!f.reason) return failure::classify(lib_error_text(f.text));
  // Reason 1 is reported as blocked forwarding, any other as an unreachable target. The hop list
  // is checked before back(), which must not be called on an empty list.
  if (*f.reason == 1) {
    if (hops.empty()) return ConnectError::raw(orv_i18n::Msg("be.ssh.jump.forwardingBlocked").render());
    return ConnectError::raw(
        orv_i18n::Msg("be.ssh.jump.forwardingBlockedNamed").arg("jump", hops.back().name).render());
  }
  if (hops.empty()) return ConnectError::raw(orv_i18n::Msg("be.ssh.jump.targetUnreachable").render());
  return ConnectError::raw(orv_i18n::Msg("be.ssh.jump.targetUnreachableNamed")
                               .arg("jump", hops.back().name)
                               .arg("target", ctx.entry->name())
                               .arg("host", ctx.entry->host())
                               .arg("port", ctx.entry->port())
                               .render());
}

// A libssh session that has not connected yet, set up for one attempt.
struct SessionHolder {
  // May be null when libssh cannot allocate; connect_inner checks for that before using it.
  ssh_session s = ssh_new();
  bool connected = false;
  ~SessionHolder() {
    if (s == nullptr) return;
    // Only a session that was given its socket gets a disconnect; one that fails during setup is
    // just freed.
    if (connected) ssh_disconnect(s);
    ssh_free(s);
  }
  // Hands ownership to the caller. With the pointer cleared, the destructor does nothing.
  ssh_session release() {
    ssh_session out = s;
    s = nullptr;
    return out;
  }
};

std::optional<std::vector<std::uint8_t>> server_key_blob(ssh_session s) {
  ssh_key key = nullptr;
  // The call gives us a key of our own, which has to be freed once the blob has been made from it.
  if (ssh_get_server_publickey(s, &key) != SSH_OK || key == nullptr) return std::nullopt;
  auto blob = public_blob(key);
  ssh_key_free(key);
  return blob;
}

}  // namespace

bool Stopper::cancelled() const {
  if (ctx_.stop.stop_requested()) return true;
  // A wait of zero only looks whether the future is ready and does not block.
  return ctx_.early_cancel &&
         ctx_.early_cancel->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<ConnectError> Stopper::check() const {
  // Cancellation is looked at first, so it wins when the budget has run out as well.
  if (cancelled()) return ConnectError(Kind::Cancelled);
  if (!budget_->next_wait()) return ConnectError(Kind::Timeout);
  return std::nullopt;
}

// The cast drops fractions, so one millisecond is added: 0.4 ms left gives 1 rather than a 0 that
// would make callers spin. With 120 ms left the sum is 121, cut to 50.
std::chrono::milliseconds Stopper::slice() const {
  constexpr std::chrono::milliseconds kMax{50};
  auto wait = budget_->next_wait();
  // Zero lets the wait return at once, and the next check reports the Timeout.
  if (!wait) return std::chrono::milliseconds(0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*wait) + std::chrono::milliseconds(1);
  return std::min(ms, kMax);
}

void wait_socket(ssh_session session, const Stopper& stop) {
  const int fd = ssh_get_fd(session);
  if (fd < 0) {
    // Without a descriptor there is nothing to poll; the sleep keeps drive from looping at full
    // speed.
    std::this_thread::sleep_for(stop.slice());
    return;
  }
  short events = POLLIN;
  // An idle socket is nearly always writable, so asking for POLLOUT without pending output would
  // end each poll at once and turn the wait into a busy loop.
  if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) events |= POLLOUT;
  pollfd p{fd, events, 0};
  ::poll(&p, 1, static_cast<int>(stop.slice().count()));
}

// Makes a single attempt. `rejected` is shared with the caller, which reads it after a failure to
// tell a refused host key from a broken connection.
std::expected<Attempt, ConnectError> connect_inner(Ctx& ctx, const Creds& creds,
                                                   std::shared_ptr<budget::Budget> budget,
                                                   std::shared_ptr<std::atomic<bool>> rejected,
                                                   config::AlgorithmProfile profile) {
  const records::ConnectOptions& opts = *ctx.options;
  const std::string host = ctx.entry->host();
  const std::uint16_t port = ctx.entry->port();
  Stopper stop(ctx, budget);
  ctx.env->progress(opts.conn_id, records::ProgressStage::Tcp, std::nullopt);

  // ---- transport ----
  int fd = -1;
  std::shared_ptr<proxy_command::ProxyStream> proxy;
  if (opts.proxy_command) {
    proxy_command::ProxyTarget target{host, ctx.user, ctx.entry->name(), port};
    // The callback holds its own reference, so the environment stays alive as long as the callback
    // does.
    std::shared_ptr<ConnectEnv> env = ctx.env;
    auto spawned = proxy_command::spawn(
        *opts.proxy_command, target, [env]() -> orv_core::audit::Audit& { return env->audit(); },
        ctx.base.clone());
    if (!spawned) return std::unexpected(ConnectError::raw(spawned.error().message()));
    // Shared because it is needed twice: for its output when the handshake fails, and as part of
    // the finished connection, which keeps it alive.
    proxy = std::make_shared<proxy_command::ProxyStream>(std::move(*spawned));
    fd = proxy->take_socket();
  } else if (opts.parent) {
    // No question is open during the transport: the deadline stands still.
    auto stream = opts.parent->open_direct_tcpip(host, port, ctx.stop, budget->deadline());
    if (!stream) {
      // A stop can also surface as a failed channel, so it is checked before the jump host gets
      // the blame.
      if (auto e = stop.check()) return std::unexpected(*e);
      return std::unexpected(jump_failure(stream.error(), ctx));
    }
    fd = stream->release();
  } else {
    auto sock = tcp_connect(host, port, stop);
    if (!sock) return std::unexpected(sock.error());
    fd = *sock;
  }

  // ---- handshake ----
  SessionHolder holder;
  ssh_session s = holder.s;
  // Until libssh is given the descriptor, each early return has to close it by hand.
  if (s == nullptr) {
    ::close(fd);
    return std::unexpected(ConnectError::other("ssh_new failed"));
  }
  // The substitute goes to libssh's option only; the transport above was opened with the host as
  // it stands.
  const std::string host_opt = host.empty() ? std::string("localhost") : host;
  ssh_options_set(s, SSH_OPTIONS_HOST, host_opt.c_str());
  const unsigned int port_opt = port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &port_opt);
  ssh_options_set(s, SSH_OPTIONS_USER, ctx.user.c_str());
  const bool no = false;
  // Keeps libssh from reading the ssh configuration files, which could change the options set
  // here.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, empty_known_hosts().c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, empty_known_hosts().c_str());
  // Bounds the few waits libssh makes on its own (flushing a disconnect).
  const long blocking_limit = 2;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &blocking_limit);
  const config::ClientConfig cfg = config::build_client_config(
      failure::ssh_config_options(opts.keepalive_secs, opts.keepalive_count, profile));
  if (auto applied = config::apply_to_session(s, cfg); !applied) {
    ::close(fd);
    return std::unexpected(ConnectError::other(applied.error()));
  }
  socket_t sock_opt = fd;
  // With a descriptor set, libssh talks over this socket instead of opening one itself, so direct,
  // proxied and jumped connections share the code below.
  ssh_options_set(s, SSH_OPTIONS_FD, &sock_opt);
  // Makes ssh_connect answer SSH_AGAIN instead of blocking, which gives drive its chance to check
  // for a stop.
  ssh_set_blocking(s, 0);
  holder.connected = true;  // from here libssh owns the socket
  auto rc = drive(s, stop, SSH_AGAIN, [&] { return ssh_connect(s); });
  // Two levels of failure: an error here means the attempt was cancelled or ran out of time, while
  // a code other than SSH_OK below means the handshake itself failed.
  if (!rc) return std::unexpected(rc.error());
  if (*rc != SSH_OK) {
    const failure::LibError le = lib_error(s);
    ConnectError err = failure::classify(le);
    orv_diag::warn("ssh.connect", "SSH handshake failed",
                   {{"profile", config::profile_name(profile)},
                    {"error", le.text},
                    {"error_debug", orv_diag::dbg(le.text)}});
    {
      std::lock_guard lock(ctx.detail_mu);
      failure::note_handshake_failure(ctx.detail, profile, le);
    }
    // When a proxy command is the transport, a closed connection often means that the command
    // ended, and its own output explains more than libssh's error.
    if (proxy && (err.kind() == Kind::ClosedByServer || err.kind() == Kind::Other)) {
      // Gives the command a moment to deliver its last output before the tail is read.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string tail = proxy->tail()->text();
      if (!tail.empty()) {
        return std::unexpected(
            ConnectError::raw(orv_i18n::Msg("be.ssh.connect.proxyFailed").arg("output", tail).render()));
      }
      return std::unexpected(ConnectError::raw(orv_i18n::Msg("be.ssh.connect.proxyEnded").render()));
    }
    return std::unexpected(err);
  }

  // ---- host key ----
  HostVerifier verifier(ctx.env, *ctx.entry, ctx.base.clone(), rejected, opts.chain);
  {
    auto blob = server_key_blob(s);
    // Starts as a refusal, so a key that cannot be read is treated like one that was turned down,
    // flag included.
    std::expected<bool, ConnectError> ok = false;
    if (blob) {
      ok = verifier.verify(*blob, stop);
    } else {
      rejected->store(true);
    }
    // An error means the check could not be finished, such as a stop during the question; false
    // means the key was refused.
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return std::unexpected(ConnectError(Kind::HostKey));
  }

  // ---- authentication ----
  const bool external = std::holds_alternative<records::PwExternal>(creds.password);
  if (!external) ctx.env->progress(opts.conn_id, records::ProgressStage::Auth, std::nullopt);
  std::optional<orv_vault::SecretString> given;
  if (const auto* g = std::get_if<records::PwGiven>(&creds.password)) given = g->password;
  AuthOutcome outcome;
  auto walk = run_walk(s, ctx, creds, stop, std::move(given), outcome);
  if (!walk) {
    ConnectError err = walk.error();
    // A failed login that used the external password is reported back to its source and gets a
    // kind of its own, so the caller can tell it from a wrong typed one. The outcome is readable
    // here because run_walk fills it on failure too.
    if (err.kind() == Kind::AuthFailed && outcome.external_used && opts.deferred) {
      opts.deferred->rejected();
      err = ConnectError(Kind::ExternalRejected);
    }
    return std::unexpected(err);  // the holder sends the disconnect
  }

  session::ConnParts parts;
  if (ctx.forwarding) {
    parts.agent = std::make_shared<agent::AgentBridge>(ctx.forwarding->source, ctx.forwarding->targets);
  }
  parts.transport = proxy;
  // A count of 0 is raised to 1.
  session::SshConnection::KeepAlive ka{opts.keepalive_secs, std::max<std::uint32_t>(opts.keepalive_count, 1)};
  holder.connected = false;
  // From here the connection owns the session, and the holder has nothing left to free.
  auto connection = session::SshConnection::create(holder.release(), std::move(parts), ka);
  return Attempt{std::move(connection), std::move(outcome), verifier.fact(), profile};
}

// A limit of 0 counts as one second. The budget is made here, so a retry with the legacy profile
// starts with the full time again.
std::expected<Attempt, ConnectError> connect_once(Ctx& ctx, const Creds& creds,
                                                  config::AlgorithmProfile profile) {
  const std::uint32_t secs = std::max<std::uint32_t>(ctx.options->time_limit_secs, 1);
  auto budget = budget::Budget::create(std::chrono::seconds(secs));
  auto rejected = std::make_shared<std::atomic<bool>>(false);
  auto result = connect_inner(ctx, creds, budget, rejected, profile);
  if (result) return result;
  const Kind k = result.error().kind();
  // A refused key may show up as a closed connection or a general error. With the flag set, these
  // four kinds are reported as HostKey; others, such as Cancelled or Timeout, keep their own
  // meaning.
  if (rejected->load() &&
      (k == Kind::ClosedByServer || k == Kind::Negotiation || k == Kind::Raw || k == Kind::Other)) {
    return std::unexpected(ConnectError(Kind::HostKey));
  }
  // Matches the exact text, so this rule depends on the wording staying the same.
  if (k == Kind::Other && result.error().text() == "Unknown server key") {
    return std::unexpected(ConnectError(Kind::HostKey));
  }
  return result;
}

std::expected<Attempt, ConnectError> connect_with_fallback(Ctx& ctx, const Creds& creds,
                                                           config::AlgorithmProfile profile) {
  auto first = connect_once(ctx, creds, profile);
  // Only a failed algorithm negotiation is worth a second try, and only when the first did not
  // already use the legacy profile. A success or any other failure is returned unchanged.
  if (first || first.error().kind() != Kind::Negotiation ||
      profile == config::AlgorithmProfile::Legacy) {
    return first;
  }
  const std::string text = first.error().text();
  orv_diag::warn("ssh.connect", "algorithm negotiation failed with the modern profile; retrying with legacy",
                 {{"error", text}});
  orv_core::Json detail = orv_core::Json::object();
  detail["purpose"] = std::string(records::purpose_label(ctx.options->purpose));
  detail["reason"] = "legacy-algorithms";
  detail["error"] = text;
  // The audit entry is written before the retry, so the step down to older algorithms is on record
  // whatever comes of it.
  ctx.env->audit().warn("ssh.connect.retry", ctx.base.fields(std::move(detail)));
  // The second result is final: if it fails too, the caller sees this failure and not the first
  // one.
  return connect_once(ctx, creds, config::AlgorithmProfile::Legacy);
}

}  // namespace orv_ssh::connect
