/*
 * Runs a TLS client over an inner Io by letting OpenSSL work on two memory BIOs and never on a
 * socket. Ciphertext from the inner stream enters in_ through fill(), and what OpenSSL produces
 * leaves out_ through drain(). handshake() and read_some() share one pattern: try the OpenSSL
 * call, drain, and on WANT_READ fill and try again. client() only builds the object; handshake()
 * must succeed before the fingerprint is read or data is moved. OpenSSL's error queue belongs to
 * the thread, not the connection, so it is cleared before the SSL calls whose outcome is judged.
 */
#include "tls.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace orv_vnc::tls {

using negotiate::IoDone;
using negotiate::IoErrc;
using negotiate::IoRead;

std::string last_error_text() {
  std::string text;
  // ERR_get_error removes the oldest entry, so the loop empties the queue and joins the texts
  // oldest first.
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "TLS failure" : text;
}

// `in` and `out` must already be attached to `ssl`. A full TLS record holds 16384 bytes of
// plaintext plus overhead, so it can take more than one round through these buffers.
TlsIo::TlsIo(negotiate::IoBox inner, std::unique_ptr<SSL_CTX, SslFree> ctx,
             std::unique_ptr<SSL, SslFree> ssl, BIO* in, BIO* out)
    : inner_(std::move(inner)), ctx_(std::move(ctx)), ssl_(std::move(ssl)), in_(in), out_(out),
      rx_(16384), tx_(16384) {}

std::expected<std::unique_ptr<TlsIo>, std::string> TlsIo::client(negotiate::IoBox inner,
                                                                  const char* server_name) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, SslFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::unexpected(last_error_text());
  if (!SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION))
    return std::unexpected(last_error_text());
  // The fingerprint alone decides trust, after the handshake; the peer's
  // handshake signature is still checked by the library.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return std::unexpected(last_error_text());
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!in || !out) {
    // Nothing owns the BIOs before SSL_set_bio, so they are freed by hand; BIO_free accepts null,
    // which covers only one of the two having failed.
    BIO_free(in);
    BIO_free(out);
    return std::unexpected(last_error_text());
  }
  // An empty in_ means "more to come", not the end: OpenSSL then reports WANT_READ and the loops
  // know to call fill().
  BIO_set_mem_eof_return(in, -1);
  // From here on SSL_free releases both BIOs, so the failure return below needs no BIO_free.
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_connect_state(ssl.get());
  if (!SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(server_name))) return std::unexpected(last_error_text());
  return std::make_unique<TlsIo>(std::move(inner), std::move(ctx), std::move(ssl), in, out);
}

asio::awaitable<IoDone> TlsIo::drain() {
  // inner_ and tx_ can serve only one writer at a time. A second caller returns success at once,
  // with its bytes still in out_; the running flusher finds them because it checks out_ again
  // after each write. The flag is a plain bool, so calls on one stream must not run on two threads
  // at once.
  if (draining_) co_return IoDone{};
  draining_ = true;
  IoDone result;
  while (BIO_ctrl_pending(out_) > 0) {
    const int n = BIO_read(out_, tx_.data(), static_cast<int>(tx_.size()));
    if (n <= 0) break;
    // With 40000 bytes pending, the rounds send 16384, 16384 and 7232.
    result = co_await inner_->write_all(std::span(tx_.data(), static_cast<std::size_t>(n)));
    if (!result) break;
  }
  // Reset after a failed write too, or later calls would return success without sending.
  draining_ = false;
  co_return result;
}

asio::awaitable<std::expected<bool, std::error_code>> TlsIo::fill() {
  auto n = co_await inner_->read_some(rx_);
  if (!n) co_return std::unexpected(n.error());
  if (*n == 0) co_return false;
  // A memory BIO grows as needed, and *n is at most the size of rx_, so the cast to int loses
  // nothing.
  BIO_write(in_, rx_.data(), static_cast<int>(*n));
  co_return true;
}

asio::awaitable<std::expected<void, std::string>> TlsIo::handshake() {
  for (;;) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_.get());
    const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), r);
    // The text must be taken before the co_await below: other work may use this thread's error
    // queue while this coroutine is suspended.
    const std::string failure = err == SSL_ERROR_NONE || err == SSL_ERROR_WANT_READ ? "" : last_error_text();
    // Alerts and the client's last flight go out in every case.
    if (auto d = co_await drain(); !d) co_return std::unexpected(d.error().message());
    if (err == SSL_ERROR_NONE) co_return std::expected<void, std::string>{};
    if (err != SSL_ERROR_WANT_READ) co_return std::unexpected(failure);
    auto more = co_await fill();
    if (!more) co_return std::unexpected(more.error().message());
    if (!*more) co_return std::unexpected(make_error_code(IoErrc::EarlyEof).message());
  }
}

std::optional<negotiate::Fingerprint> TlsIo::peer_fingerprint() const {
  // A borrowed pointer: no reference is taken, so it is not freed here.
  X509* cert = SSL_get0_peer_certificate(ssl_.get());
  if (!cert) return std::nullopt;
  negotiate::Fingerprint fp{};
  unsigned len = 0;
  if (!X509_digest(cert, EVP_sha256(), fp.data(), &len) || len != fp.size()) return std::nullopt;
  return fp;
}

asio::awaitable<IoRead> TlsIo::read_some(std::span<std::uint8_t> buf) {
  for (;;) {
    std::size_t got = 0;
    ERR_clear_error();
    const int r = SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &got);
    // Judged before draining, because SSL_get_error depends on the state left by the call just
    // made.
    const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), r);
    // Reading can also produce output, such as an alert or a key update reply, and the peer may be
    // waiting for it.
    if (BIO_ctrl_pending(out_) > 0) {
      if (auto d = co_await drain(); !d) co_return std::unexpected(d.error());
    }
    if (err == SSL_ERROR_NONE) co_return got;
    // The peer's close-notify is the only end reported as 0. If the inner stream just stops, the
    // result is EarlyEof, so a cut-off stream can be told from a finished one.
    if (err == SSL_ERROR_ZERO_RETURN) co_return 0;
    if (err != SSL_ERROR_WANT_READ) co_return std::unexpected(make_error_code(IoErrc::Tls));
    auto more = co_await fill();
    if (!more) co_return std::unexpected(more.error());
    if (!*more) co_return std::unexpected(make_error_code(IoErrc::EarlyEof));
  }
}

asio::awaitable<IoDone> TlsIo::write_all(std::span<const std::uint8_t> bytes) {
  // The loop has no co_await, so the whole message is encrypted into out_ before another coroutine
  // on this thread can write; two messages never mix.
  while (!bytes.empty()) {
    std::size_t put = 0;
    ERR_clear_error();
    if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &put) != 1)
      co_return std::unexpected(make_error_code(IoErrc::Tls));
    bytes = bytes.subspan(put);
  }
  co_return co_await drain();
}

asio::awaitable<IoDone> TlsIo::flush() {
  if (auto d = co_await drain(); !d) co_return d;
  co_return co_await inner_->flush();
}

asio::awaitable<IoDone> TlsIo::shutdown() {
  ERR_clear_error();
  // The result is not used: 0 only says that the peer's close-notify has not come yet, and this
  // method does not wait for it.
  SSL_shutdown(ssl_.get());
  if (auto d = co_await drain(); !d) co_return d;
  co_return co_await inner_->shutdown();
}

}  // namespace orv_vnc::tls
