/*
 * Opens a connection to a syslog receiver and sends messages over it by UDP, TCP or TLS. connect
 * resolves the host, tries its addresses in turn on non-blocking sockets and, for TLS, runs the
 * handshake before it hands back the matching Connection. Calls that would block wait in wait_fd
 * and are then repeated. After a failed send on a stream, part of a frame may already be out, so
 * another message on the same connection would break the framing.
 */
#include "transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_syslog/message.hpp"
#include "orv_core/unique_fd.hpp"

namespace orv_syslog::transport {
namespace {

using Clock = std::chrono::steady_clock;
using orv_i18n::Msg;
using orv_core::UniqueFd;

// Largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr std::size_t kMaxDatagram = 65507;

std::string errno_text(int err) { return std::strerror(err); }

// Reports the oldest entry of this thread's OpenSSL error queue and drops the rest, so that
// leftovers do not show up in the next error.
std::string ssl_error_text() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Waits for `events` on fd until the deadline or a stop; 1 ready, 0 timed
// out or stopped, -1 error.
int wait_fd(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop && stop->load()) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    // Short slices let the loop look at stop again: with 250 ms left it polls for 100, 100 and
    // then about 50.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    // An error or hang-up on the socket counts as ready too; the caller's next call on the socket
    // then brings out the cause.
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

// Takes the brackets off an IPv6 literal, which the resolver and the certificate check want bare:
// "[::1]" becomes "::1".
std::string host_for_lookup(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// A connected non-blocking socket of the given type.
std::expected<UniqueFd, std::string> open_socket(const SyslogConfig& c, int type, const ConnectOptions& o) {
  const std::string host = host_for_lookup(c.host);
  const std::string target = c.target();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* list = nullptr;
  std::string port = std::to_string(c.port);
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return std::unexpected(Msg("be.log.syslog.resolveFailed").arg("host", c.host).arg("error", gai_strerror(rc)).render());
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
  std::string last = "no address";
  // One deadline serves the whole address list, and it starts only after the name lookup.
  const auto deadline = Clock::now() + o.timeout;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.get() < 0) {
      last = errno_text(errno);
      continue;
    }
    // A datagram socket connects at once, since this only fixes the peer address; a TCP connect
    // normally goes on in the background with EINPROGRESS.
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last = errno_text(errno);
      continue;
    }
    int ready = wait_fd(fd.get(), POLLOUT, deadline, o.stop);
    // A timeout or stop ends the whole attempt instead of moving to the next address, because the
    // shared deadline is used up or the caller wants out.
    if (ready == 0) return std::unexpected(Msg("be.log.syslog.timeout").arg("target", target).render());
    // Writable only means that the connect has finished; SO_ERROR tells whether it succeeded or,
    // for example, was refused.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (ready > 0 && err == 0) return fd;
    last = errno_text(err != 0 ? err : errno);
  }
  return std::unexpected(Msg("be.log.syslog.connectFailed").arg("target", target).arg("error", last).render());
}

std::string send_failed(const std::string& target, const std::string& error) {
  return Msg("be.log.syslog.sendFailed").arg("target", target).arg("error", error).render();
}

class UdpConnection final : public Connection {
 public:
  UdpConnection(UniqueFd fd, std::string target) : fd_(std::move(fd)), target_(std::move(target)) {}
  std::expected<void, std::string> send(std::string_view m) override {
    // One message is one datagram and cannot be split, so a message over the limit is refused
    // before the socket is touched.
    if (m.size() > kMaxDatagram) {
      return std::unexpected(Msg("be.log.syslog.tooLarge").arg("bytes", m.size()).render());
    }
    for (;;) {
      ssize_t n = ::send(fd_.get(), m.data(), m.size(), MSG_NOSIGNAL);
      if (n >= 0) return {};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (wait_fd(fd_.get(), POLLOUT, Clock::now() + std::chrono::seconds(2), nullptr) > 0) continue;
      }
      return std::unexpected(send_failed(target_, errno_text(errno)));
    }
  }
  // UDP has no connection that the receiver could close.
  bool alive() override { return true; }

 private:
  UniqueFd fd_;
  std::string target_;
};

class TcpConnection final : public Connection {
 public:
  TcpConnection(UniqueFd fd, std::string target) : fd_(std::move(fd)), target_(std::move(target)) {}
  std::expected<void, std::string> send(std::string_view m) override {
    std::string framed = message::octet_counted(m);
    std::string_view rest = framed;
    // The ten seconds cover the whole frame, however many partial writes it takes.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!rest.empty()) {
      ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        // The kernel may take only part: if 600 of 1000 bytes are accepted, the next round sends
        // the remaining 400.
        rest.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (wait_fd(fd_.get(), POLLOUT, deadline, nullptr) > 0) continue;
        return std::unexpected(Msg("be.log.syslog.timeout").arg("target", target_).render());
      }
      return std::unexpected(send_failed(target_, errno_text(errno)));
    }
    return {};
  }
  bool alive() override {
    pollfd p{fd_.get(), POLLIN, 0};
    // Nothing to read means that no close has arrived either, so the connection counts as alive.
    if (::poll(&p, 1, 0) <= 0) return true;
    char c;
    // Peeking one byte tells an orderly close, which gives 0, from waiting data without consuming
    // it.
    ssize_t n = ::recv(fd_.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // A receiver has nothing to say; read it away.
    char buf[512];
    while (::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    return true;
  }

 private:
  UniqueFd fd_;
  std::string target_;
};

// --- TLS -------------------------------------------------------------------

// OpenSSL writes to the socket with write(2), which raises SIGPIPE on a
// connection the peer has closed; the signal is held back on this thread
// while a TLS call runs and a pending one is taken away afterwards.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before this guard is not ours, so the destructor must leave it in
    // place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoSigpipe() {
    if (!was_pending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec zero{0, 0};
      // The zero timeout makes this return as soon as no SIGPIPE is pending.
      while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
      }
    }
    // The old mask comes back only after the pending signal is taken; the other way round, the
    // signal would be delivered here. Restoring the saved mask, not just unblocking, also lets
    // guards nest.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// Hands OpenSSL the stored passphrase; never asks on a terminal.
int passphrase_cb(char* buf, int size, int, void* user) {
  const auto* pass = static_cast<const orv_log::secret::WipedBytes*>(user);
  // A passphrase that does not fit the buffer is refused, not cut, because a cut one would merely
  // look wrong. OpenSSL calls this only for an encrypted key, so a plain key loads without a
  // passphrase.
  if (!pass || pass->empty() || static_cast<int>(pass->size()) > size) return 0;
  std::memcpy(buf, pass->data(), pass->size());
  return static_cast<int>(pass->size());
}

// Goes by the extension alone, in either case: "/a/client.P12" counts, while "/a.d/cert" yields
// "d/cert" and does not.
bool is_pkcs12(const std::string& path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == "p12" || ext == "pfx";
}

std::expected<void, std::string> load_client_identity(SSL_CTX* ctx, const SyslogConfig& c,
                                                      const std::optional<orv_log::secret::WipedBytes>& pass) {
  // A client certificate is optional; without one there is nothing to load and that is a success.
  if (c.client_cert_file.empty()) return {};
  static const orv_log::secret::WipedBytes kNone;
  const orv_log::secret::WipedBytes* pw = pass ? &*pass : &kNone;
  auto cert_error = [&](const std::string& e) {
    return std::unexpected(Msg("be.log.syslog.clientCert").arg("path", c.client_cert_file).arg("error", e).render());
  };
  if (is_pkcs12(c.client_cert_file)) {
    BIO* bio = BIO_new_file(c.client_cert_file.c_str(), "rb");
    if (!bio) return cert_error(ssl_error_text());
    PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
    BIO_free(bio);
    if (!p12) return cert_error(ssl_error_text());
    // PKCS12_parse needs a NUL-terminated string, so the passphrase is copied here and the copy
    // wiped right after the call, before the result is looked at.
    std::string pass_text(pw->view());
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    int ok = PKCS12_parse(p12, pass_text.c_str(), &pkey, &cert, &chain);
    orv_log::secret::wipe(pass_text);
    PKCS12_free(p12);
    if (!ok) return cert_error(ssl_error_text());
    bool used = SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, pkey) == 1;
    if (used && chain) {
      // The add1 call takes its own reference, so the chain can be freed below. The same holds for
      // the certificate and key set above, which is why the frees run on success and failure
      // alike.
      for (int i = 0; i < sk_X509_num(chain); ++i) SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain, i));
    }
    X509_free(cert);
    EVP_PKEY_free(pkey);
    sk_X509_pop_free(chain, X509_free);
    if (!used) return cert_error(ssl_error_text());
    return {};
  }
  if (SSL_CTX_use_certificate_chain_file(ctx, c.client_cert_file.c_str()) != 1) return cert_error(ssl_error_text());
  // With no key file set, the key is expected in the same PEM file as the certificate.
  const std::string& key_path = c.client_key_file.empty() ? c.client_cert_file : c.client_key_file;
  auto key_error = [&](const std::string& e) {
    return std::unexpected(Msg("be.log.syslog.clientKey").arg("path", key_path).arg("error", e).render());
  };
  BIO* bio = BIO_new_file(key_path.c_str(), "r");
  if (!bio) return key_error(ssl_error_text());
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, passphrase_cb, const_cast<orv_log::secret::WipedBytes*>(pw));
  BIO_free(bio);
  if (!pkey) return key_error(ssl_error_text());
  int ok = SSL_CTX_use_PrivateKey(ctx, pkey);
  EVP_PKEY_free(pkey);
  // The last check catches a key that does not belong to the certificate now, with the key's path
  // in the message, instead of during the handshake.
  if (ok != 1 || SSL_CTX_check_private_key(ctx) != 1) return key_error(ssl_error_text());
  return {};
}

class TlsConnection final : public Connection {
 public:
  TlsConnection(UniqueFd fd, std::unique_ptr<SSL_CTX, CtxFree> ctx, std::unique_ptr<SSL, SslFree> ssl, std::string target)
      : fd_(std::move(fd)), ctx_(std::move(ctx)), ssl_(std::move(ssl)), target_(std::move(target)) {}
  ~TlsConnection() override {
    NoSigpipe guard;
    // Sends the close notice once and does not wait for the receiver's. The body runs before the
    // members are destroyed, so the socket is still open.
    if (ssl_) SSL_shutdown(ssl_.get());
  }

  std::expected<void, std::string> send(std::string_view m) override {
    NoSigpipe guard;
    std::string framed = message::octet_counted(m);
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (done < framed.size()) {
      // SSL_get_error also looks at the thread's error queue, so an old entry would make a mere
      // wait look like a failure.
      ERR_clear_error();
      // OpenSSL wants an interrupted write repeated with the same data; framed and done stay
      // unchanged across a wait, so the retry passes the same bytes.
      int n = SSL_write(ssl_.get(), framed.data() + done, static_cast<int>(framed.size() - done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      int err = SSL_get_error(ssl_.get(), n);
      // A TLS write may have to read first, so OpenSSL says which direction to wait for.
      short ev = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (ev != 0) {
        if (wait_fd(fd_.get(), ev, deadline, nullptr) > 0) continue;
        return std::unexpected(Msg("be.log.syslog.timeout").arg("target", target_).render());
      }
      if (err == SSL_ERROR_ZERO_RETURN) return std::unexpected(Msg("be.log.syslog.closed").arg("target", target_).render());
      return std::unexpected(send_failed(target_, err == SSL_ERROR_SYSCALL ? errno_text(errno) : ssl_error_text()));
    }
    return {};
  }

  bool alive() override {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    // Session tickets and the like arrive after the handshake; a close shows
    // as the end of the stream.
    NoSigpipe guard;
    char buf[512];
    for (;;) {
      ERR_clear_error();
      int n = SSL_read(ssl_.get(), buf, sizeof buf);
      if (n > 0) continue;
      int err = SSL_get_error(ssl_.get(), n);
      ERR_clear_error();
      // Wanting more bytes means the stream is still open; an end of stream or another error
      // counts as closed.
      return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
    }
  }

 private:
  // Members are destroyed in reverse order, so ssl_ goes before the descriptor it uses. SSL_set_fd
  // does not take ownership; fd_ alone closes the socket.
  UniqueFd fd_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string target_;
};

std::expected<std::unique_ptr<Connection>, std::string> connect_tls(
    UniqueFd fd, const SyslogConfig& c, const std::optional<orv_log::secret::WipedBytes>& pass, const ConnectOptions& o) {
  const std::string target = c.target();
  auto setup_error = [&](const std::string& e) {
    return std::unexpected(Msg("be.log.syslog.tlsSetup").arg("error", e).render());
  };
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return setup_error(ssl_error_text());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (c.tls_verify) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (!c.ca_file.empty()) {
      if (SSL_CTX_load_verify_locations(ctx.get(), c.ca_file.c_str(), nullptr) != 1) {
        return std::unexpected(Msg("be.log.syslog.caFile").arg("path", c.ca_file).arg("error", ssl_error_text()).render());
      }
    } else {
      SSL_CTX_set_default_verify_paths(ctx.get());
    }
  } else {
    // With verification off, the CA file is not read, and the name and address checks further down
    // are skipped as well.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  }
  // Stopping here gives a clear message; otherwise the key load would fail with an OpenSSL error
  // about decryption.
  if (c.client_key_has_passphrase && !pass) {
    return std::unexpected(Msg("be.log.syslog.passphraseMissing").render());
  }
  if (auto r = load_client_identity(ctx.get(), c, pass); !r) return std::unexpected(r.error());

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return setup_error(ssl_error_text());
  SSL_set_fd(ssl.get(), fd.get());
  const std::string host = host_for_lookup(c.host);
  // The server name extension carries only DNS names, so an address is not sent there and is
  // matched against the certificate's IP entries. This has to be set before SSL_connect.
  if (is_ip(host)) {
    if (c.tls_verify) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
  } else {
    // SSL_set_tlsext_host_name, without the macro's cast.
    SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(host.c_str()));
    if (c.tls_verify) SSL_set1_host(ssl.get(), host.c_str());
  }
  // The handshake gets the full timeout again: with 5000 ms, connecting and handshake together may
  // take up to about 10 seconds, plus the name lookup.
  const auto deadline = Clock::now() + o.timeout;
  NoSigpipe guard;
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(ssl.get());
    if (r == 1) break;
    int err = SSL_get_error(ssl.get(), r);
    short ev = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (ev != 0) {
      if (wait_fd(fd.get(), ev, deadline, o.stop) > 0) continue;
      return std::unexpected(Msg("be.log.syslog.timeout").arg("target", target).render());
    }
    std::string why;
    // A certificate problem comes first because its text names the cause, such as an expired
    // certificate, where the error queue only says that verification failed.
    long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) {
      why = X509_verify_cert_error_string(verify);
    } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      why = errno != 0 ? errno_text(errno) : "connection closed";
    } else {
      why = ssl_error_text();
    }
    return std::unexpected(Msg("be.log.syslog.tlsHandshake").arg("target", target).arg("error", why).render());
  }
  return std::unique_ptr<Connection>(
      std::make_unique<TlsConnection>(std::move(fd), std::move(ctx), std::move(ssl), target));
}

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> connect(
    const SyslogConfig& c, const std::optional<orv_log::secret::WipedBytes>& pass, const ConnectOptions& o) {
  // Caught before the lookup, so the user sees that the host is missing and not a resolver error.
  if (c.host.empty()) return std::unexpected(Msg("be.log.syslog.noHost").render());
  // For UDP, success here shows only that the host resolved and the socket could be set up; no
  // datagram has gone out and nobody may be listening.
  auto fd = open_socket(c, c.protocol == Protocol::Udp ? SOCK_DGRAM : SOCK_STREAM, o);
  if (!fd) return std::unexpected(fd.error());
  switch (c.protocol) {
    case Protocol::Udp:
      return std::unique_ptr<Connection>(std::make_unique<UdpConnection>(std::move(*fd), c.target()));
    case Protocol::Tcp:
      return std::unique_ptr<Connection>(std::make_unique<TcpConnection>(std::move(*fd), c.target()));
    case Protocol::Tls:
      break;
  }
  return connect_tls(std::move(*fd), c, pass, o);
}

}  // namespace orv_syslog::transport
