// A TLS client stream over another boxed Io: OpenSSL works on memory BIOs and
// this class moves their bytes over the inner stream. Trust is the caller's:
// the certificate chain and the host name are not verified here, the
// handshake's signatures are.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "orv_vnc/io.hpp"

namespace orv_vnc::tls {

struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

class TlsIo final : public negotiate::Io {
 public:
  // A client for TLS 1.2 and 1.3; the error text when OpenSSL refuses.
  static std::expected<std::unique_ptr<TlsIo>, std::string> client(negotiate::IoBox inner,
                                                                     const char* server_name);

  // The error is the TLS library's or the stream's text.
  asio::awaitable<std::expected<void, std::string>> handshake();
  // SHA-256 of the end-entity certificate's DER, when one was presented.
  std::optional<negotiate::Fingerprint> peer_fingerprint() const;

  asio::awaitable<negotiate::IoRead> read_some(std::span<std::uint8_t> buf) override;
  asio::awaitable<negotiate::IoDone> write_all(std::span<const std::uint8_t> bytes) override;
  asio::awaitable<negotiate::IoDone> flush() override;
  // Sends close-notify, then ends the inner write half.
  asio::awaitable<negotiate::IoDone> shutdown() override;

  TlsIo(negotiate::IoBox inner, std::unique_ptr<SSL_CTX, SslFree> ctx, std::unique_ptr<SSL, SslFree> ssl,
        BIO* in, BIO* out);

 private:
  // Moves what OpenSSL wrote to the inner stream. Reads and writes may both
  // produce output; one flusher at a time drains it all, in order.
  asio::awaitable<negotiate::IoDone> drain();
  // Feeds the next bytes of the inner stream to OpenSSL; false at its end.
  asio::awaitable<std::expected<bool, std::error_code>> fill();

  negotiate::IoBox inner_;
  std::unique_ptr<SSL_CTX, SslFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  BIO* in_;   // owned by ssl_
  BIO* out_;  // owned by ssl_
  bool draining_ = false;
  std::vector<std::uint8_t> rx_;
  std::vector<std::uint8_t> tx_;
};

// The text of the TLS library's most recent errors on this thread, cleared.
std::string last_error_text();

}  // namespace orv_vnc::tls
