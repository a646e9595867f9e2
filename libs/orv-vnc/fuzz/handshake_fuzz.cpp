// The bytes a VNC server sends during the handshake, VeNCrypt and its TLS
// handshake included, against a viewer that answers as expected.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "orv_vnc/negotiate.hpp"

namespace {

using namespace orv_vnc::negotiate;

// Yields its bytes in reads of up to 7 bytes; takes every write.
class Scripted final : public Io {
 public:
  // Keeps a view only, so the bytes must outlive the object.
  explicit Scripted(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  asio::awaitable<IoRead> read_some(std::span<std::uint8_t> buf) override {
    // Short reads make messages arrive in pieces: 20 bytes come as 7, 7 and 6. After that each
    // read returns 0, the end of the stream.
    const std::size_t n = std::min({buf.size(), bytes_.size(), std::size_t{7}});
    std::copy_n(bytes_.begin(), n, buf.begin());
    bytes_ = bytes_.subspan(n);
    co_return n;
  }
  asio::awaitable<IoDone> write_all(std::span<const std::uint8_t>) override { co_return IoDone{}; }
  asio::awaitable<IoDone> flush() override { co_return IoDone{}; }
  asio::awaitable<IoDone> shutdown() override { co_return IoDone{}; }

 private:
  std::span<const std::uint8_t> bytes_;
};

class Creds final : public Credentials {
 public:
  asio::awaitable<std::optional<Secret>> get(bool with_user) override {
    // The user name is given only when asked for, as some methods need just a password.
    co_return Secret{orv_vault::SecretBytes(std::string_view("password")),
                     with_user ? std::optional<std::string>("user") : std::nullopt};
  }
};

class Trust final : public CertCheck {
 public:
  asio::awaitable<bool> check(Fingerprint) override { co_return true; }
};

// The viewer's version line of 12 bytes, then the one-byte choice of security type 1, which is
// None in RFB.
constexpr std::string_view kViewer = "RFB 003.008\n\x01";

asio::awaitable<void> handshake(std::span<const std::uint8_t> server, VncOptions options) {
  // Both live in the coroutine's frame and so last until the awaited handshake ends.
  Creds creds;
  Trust trust;
  IoBox view = std::make_unique<Scripted>(
      std::span(reinterpret_cast<const std::uint8_t*>(kViewer.data()), kViewer.size()));
  (void)co_await front_inner(std::make_unique<Scripted>(server), view, creds, trust, options);
}

}  // namespace

// The first input byte sets the options and the rest is the server's stream, which may be empty.
// Example: 0x07 sets both flags and gives tls_mode 7 >> 2 = 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  asio::io_context ctx;
  VncOptions options;
  options.allow_none = data[0] & 1;
  options.passthrough = data[0] & 2;
  options.tls_mode = static_cast<std::uint8_t>(data[0] >> 2);
  asio::co_spawn(ctx, handshake(std::span(data + 1, size - 1), options), asio::detached);
  // Runs until no work is left, so the coroutine is done with the input buffer before it goes back
  // to the fuzzer.
  ctx.run();
  return 0;
}
