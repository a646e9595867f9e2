// Scripted peers for the handshake and bridge tests: a loopback TCP "server"
// and the viewer's end of the pipe, each driven by a coroutine script that
// throws when its peer goes away (a test's script simply ends then).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_vnc/bridge.hpp"
#include "orv_vnc/negotiate.hpp"
#include "orv_vnc/tcp.hpp"
#include "wire.hpp"

namespace vnc_test {

using Bytes = std::vector<std::uint8_t>;
using orv_vnc::negotiate::Io;
using orv_vnc::negotiate::IoBox;

inline Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes u32(std::uint32_t v) {
  Bytes out;
  orv_vnc::wire::put_u32(out, v);
  return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The viewer's end as an Io, so both peers are driven alike.
class ViewIo final : public Io {
 public:
  explicit ViewIo(std::shared_ptr<orv_vnc::bridge::ViewEnd> end) : end_(std::move(end)) {}
  asio::awaitable<orv_vnc::negotiate::IoRead> read_some(std::span<std::uint8_t> buf) override {
    co_return co_await end_->read_chunk(buf);
  }
  asio::awaitable<orv_vnc::negotiate::IoDone> write_all(std::span<const std::uint8_t> bytes) override {
    co_return co_await end_->write_all(bytes);
  }
  asio::awaitable<orv_vnc::negotiate::IoDone> flush() override { co_return orv_vnc::negotiate::IoDone{}; }
  asio::awaitable<orv_vnc::negotiate::IoDone> shutdown() override {
    co_await end_->close();
    co_return orv_vnc::negotiate::IoDone{};
  }

 private:
  std::shared_ptr<orv_vnc::bridge::ViewEnd> end_;
};

struct PeerGone : std::runtime_error {
  PeerGone() : std::runtime_error("peer gone") {}
};

// One side of a script: what it heard is kept for the test to look at.
struct Peer {
  Io* io = nullptr;
  int fd = -1;  // the server's socket, for scripts that go on in blocking TLS
  Bytes heard;

  asio::awaitable<Bytes> hear(std::size_t n) {
    Bytes got(n);
    const std::span<std::uint8_t> into(got);
    const auto r = co_await orv_vnc::wire::read_exact(*io, into);
    if (!r) throw PeerGone();
    heard.insert(heard.end(), got.begin(), got.end());
    co_return got;
  }
  asio::awaitable<void> say(Bytes bytes) {
    const std::span<const std::uint8_t> from(bytes);
    const auto r = co_await io->write_all(from);
    if (!r) throw PeerGone();
  }
  // Reads until the other side closes.
  asio::awaitable<void> drain() {
    std::array<std::uint8_t, 4096> buf{};
    for (;;) {
      auto n = co_await io->read_some(buf);
      if (!n || *n == 0) co_return;
      heard.insert(heard.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }
};

using Script = std::function<asio::awaitable<void>(Peer&)>;

class FakeCredentials final : public orv_vnc::negotiate::Credentials {
 public:
  std::optional<std::string> password;
  std::optional<std::string> user;
  std::vector<bool> asked;  // with_user of each call

  asio::awaitable<std::optional<orv_vnc::negotiate::Secret>> get(bool with_user) override {
    asked.push_back(with_user);
    if (!password) co_return std::nullopt;
    co_return orv_vnc::negotiate::Secret{orv_vault::SecretBytes(std::string_view(*password)),
                                         with_user ? user : std::nullopt};
  }
};

class FakeCerts final : public orv_vnc::negotiate::CertCheck {
 public:
  bool answer = true;
  std::vector<orv_vnc::negotiate::Fingerprint> seen;
  asio::awaitable<bool> check(orv_vnc::negotiate::Fingerprint fingerprint) override {
    seen.push_back(fingerprint);
    co_return answer;
  }
};

using Handshake = orv_vnc::negotiate::VncResult<std::pair<IoBox, orv_vnc::negotiate::Negotiated>>;

struct Outcome {
  Handshake result = std::unexpected(orv_vnc::negotiate::proto("not run"));
  Bytes server_heard;
  Bytes view_heard;
  // What the stream handed back reads after the handshake, when `after` ran.
  Bytes after;
};

// Connects to 127.0.0.1:`port`, runs the handshake with `view` as the viewer,
// then `after` on the returned server stream.
inline Outcome handshake_with(std::uint16_t port, Script view, orv_vnc::negotiate::VncOptions options,
                              FakeCredentials& creds, FakeCerts& certs,
                              std::function<asio::awaitable<Bytes>(Io&)> after = {}) {
  asio::io_context ctx;
  Outcome out;
  Peer viewer;
  auto [view_end, bridge_end] = orv_vnc::bridge::view_pair(ctx.get_executor());
  ViewIo view_io(view_end);
  viewer.io = &view_io;
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> { co_await view(viewer); }, [](std::exception_ptr) {});
  asio::co_spawn(
      ctx,
      [&, bridge = std::move(bridge_end)]() mutable -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(ctx);
        std::error_code ec;
        co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          out.result = std::unexpected(orv_vnc::negotiate::VncError::from_io(ec));
          co_return;
        }
        out.result = co_await orv_vnc::negotiate::front(orv_vnc::negotiate::tcp_io(std::move(socket)), bridge,
                                                        creds, certs, options);
        if (out.result && after) out.after = co_await after(*out.result->first);
        if (out.result) out.result->first.reset();
        bridge.reset();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  ctx.run_for(std::chrono::seconds(60));
  out.view_heard = viewer.heard;
  return out;
}

// A scripted server on a loopback port, one connection, in a thread of its
// own context; what it heard is in heard() once the script has ended.
class ScriptedServer {
 public:
  explicit ScriptedServer(Script script)
      : acceptor_(ctx_, {asio::ip::address_v4::loopback(), 0}), script_(std::move(script)) {
    asio::co_spawn(
        ctx_,
        [this]() -> asio::awaitable<void> {
          auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
          peer_.fd = socket.native_handle();
          auto io = orv_vnc::negotiate::tcp_io(std::move(socket));
          peer_.io = io.get();
          try {
            co_await script_(peer_);
          } catch (const PeerGone&) {
          }
        },
        [](std::exception_ptr) {});
    thread_ = std::thread([this] { ctx_.run_for(std::chrono::seconds(60)); });
  }
  ~ScriptedServer() {
    ctx_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Waits for the script's end.
  const Bytes& heard() {
    if (thread_.joinable()) thread_.join();
    return peer_.heard;
  }

 private:
  asio::io_context ctx_;
  asio::ip::tcp::acceptor acceptor_;
  Script script_;
  Peer peer_;
  std::thread thread_;
};

// The standard viewer: 3.8, takes security None.
inline asio::awaitable<void> plain_viewer(Peer& p) {
  try {
    co_await p.hear(12);
    co_await p.say(b("RFB 003.008\n"));
    co_await p.hear(2);
    {
      const Bytes said = Bytes{1};
      co_await p.say(said);
    }
    co_await p.hear(4);
  } catch (const PeerGone&) {
  }
}

}  // namespace vnc_test
