#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_core/wire.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rdp/session.hpp"
#include "orv_vnc/tcp.hpp"
#include "shadow.hpp"

using namespace orv_rdp::session;
using orv_rdp::frame::Bytes;
using orv_rdp::frame::Rect;
using rdp_test::Shadow;
using namespace std::chrono_literals;

namespace {

class TrustAll final : public orv_vnc::negotiate::CertCheck {
 public:
  asio::awaitable<bool> check(orv_vnc::negotiate::Fingerprint) override { co_return true; }
};

// One session against the shadow server: connect, then the loop, with the
// io_context on a thread of its own while the test plays the viewer.
class Live {
 public:
  explicit Live(const Shadow& server, RunOptions options = {}) {
    thread_ = std::thread([this, port = server.port(), options] {
      asio::co_spawn(
          ctx_,
          [&, options]() -> asio::awaitable<void> {
            asio::ip::tcp::socket sock(ctx_);
            co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
            orv_rdp::connect::RdpOptions o;
            o.host = "127.0.0.1";
            o.client_name = "Varnhelm";
            o.security = orv_rdp::connect::SecurityMode::TlsOnly;
            o.desktop_width = rdp_test::kWidth;
            o.desktop_height = rdp_test::kHeight;
            auto c = co_await orv_rdp::connect::connect(orv_vnc::negotiate::tcp_io(std::move(sock)), o,
                                                        orv_vault::SecretBytes(), trust_);
            if (!c) {
              result_.set_value(std::unexpected(c.error()));
              co_return;
            }
            result_.set_value(co_await run(std::move(*c), options, input, frames));
          },
          [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
          });
      ctx_.run();
    });
  }
  ~Live() {
    input.close();
    frames.close();
    thread_.join();
  }

  // The next message, waiting up to the limit.
  std::optional<Bytes> next(std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (auto m = frames.pop_for(100ms)) return m;
      if (done_.valid() && done_.wait_for(0s) == std::future_status::ready) return std::nullopt;
    }
    return std::nullopt;
  }
  // Messages until one of `kind` arrives (that one included).
  std::optional<Bytes> until_kind(std::uint8_t kind, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto m = next(limit);
      if (!m) return std::nullopt;
      if ((*m)[0] == kind) return m;
    }
    return std::nullopt;
  }
  RunResult result(std::chrono::seconds limit = 60s) {
    // Keep the frame queue moving so the loop never waits for room.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (done_.wait_for(50ms) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
      while (frames.try_pop()) {
      }
    }
    return done_.get();
  }

  InputQueue input{256};
  FrameQueue frames{64};

 private:
  asio::io_context ctx_;
  TrustAll trust_;
  std::promise<RunResult> result_;
  std::future<RunResult> done_ = result_.get_future();
  std::thread thread_;
};

// The area the Update message's entries cover.
std::uint64_t covered(const Bytes& m) {
  orv_core::wire::Reader r(m);
  (void)r.u8();
  const std::uint16_t n = *r.u16();
  std::uint64_t area = 0;
  for (std::uint16_t i = 0; i < n; ++i) {
    (void)r.u16();
    (void)r.u16();
    const std::uint16_t w = *r.u16(), h = *r.u16();
    area += std::uint64_t{w} * h;
    (void)r.bytes(std::size_t{w} * h * 4);
  }
  return area;
}

}  // namespace

TEST(RdpSession, SizeFirstThenTheScreenAndStats) {
  Shadow server(Shadow::Security::Tls);
  ASSERT_TRUE(server.up()) << server.log();
  Live live(server);
  const auto size = live.next();
  ASSERT_TRUE(size.has_value()) << server.log();
  EXPECT_EQ(*size, orv_rdp::frame::encode_size(rdp_test::kWidth, rdp_test::kHeight));
  // The first paint covers the whole screen.
  std::uint64_t area = 0;
  while (area < std::uint64_t{rdp_test::kWidth} * rdp_test::kHeight) {
    auto m = live.until_kind(2);
    ASSERT_TRUE(m.has_value()) << "area so far " << area;
    area += covered(*m);
  }
  auto stats = live.until_kind(6, 10s);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->size(), 41u);

  // A start message sends the size and the whole desktop again.
  ASSERT_TRUE(live.input.push({orv_rdp::input::Resync{}}));
  auto again = live.until_kind(1);
  ASSERT_TRUE(again.has_value());
  area = 0;
  while (area < std::uint64_t{rdp_test::kWidth} * rdp_test::kHeight) {
    auto m = live.until_kind(2);
    ASSERT_TRUE(m.has_value());
    area += covered(*m);
  }

  // Pointer and keys reach the server without failing the session.
  using namespace orv_rdp::input;
  ASSERT_TRUE(live.input.push({MouseMove{10, 20}, MouseButton{true, 0}, MouseButton{false, 0}, Wheel{-120, true},
                               Key{"KeyA", true}, Key{"KeyA", false}, MouseButton{true, 3}, Key{"Lang1", true},
                               LockKeys{false, true, false, false}, ReleaseAll{}}));
  live.input.close();
  const auto end = live.result();
  ASSERT_TRUE(end.has_value()) << end.error().display();
  EXPECT_TRUE(std::holds_alternative<Closed>(end->first));
  EXPECT_EQ(end->second.inputs, 11u);
  EXPECT_GT(end->second.pdus, 0u);
  EXPECT_GE(end->second.update_messages, 2u);
}

TEST(RdpSession, KeysAndClicksReachTheRemoteDisplay) {
  Shadow server(Shadow::Security::Tls);
  ASSERT_TRUE(server.up()) << server.log();
  test_support::ScratchDir dir;
  const auto log = dir / "xev.log";
  // An X client that reports every event its window receives.
  test_support::Process xev({"xev", "-display", server.display(), "-geometry", "300x300+0+0"}, &log);
  ASSERT_TRUE(test_support::eventually([&] { return test_support::read_file(log).find("Expose") != std::string::npos; },
                                       std::chrono::seconds(30)));
  Live live(server);
  ASSERT_TRUE(live.next().has_value());
  using namespace orv_rdp::input;
  // Without a window manager the key focus follows the pointer.
  ASSERT_TRUE(live.input.push({MouseMove{150, 150}, MouseButton{true, 0}, MouseButton{false, 0}, Key{"KeyA", true},
                               Key{"KeyA", false}}));
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const auto text = test_support::read_file(log);
        return text.find("ButtonPress event") != std::string::npos &&
               text.find("keysym 0x61, a") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << test_support::read_file(log);
  live.input.close();
  EXPECT_TRUE(live.result().has_value());
  xev.stop();
}

TEST(RdpSession, InputTheServerRefusesEndsTheSession) {
  Shadow server(Shadow::Security::Tls);  // it takes no Unicode input
  ASSERT_TRUE(server.up()) << server.log();
  orv_i18n::set_language("en");
  Live live(server);
  ASSERT_TRUE(live.next().has_value());
  ASSERT_TRUE(live.input.push({orv_rdp::input::Unicode{U'\uD55C', true}}));
  const auto end = live.result();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().display(), "RDP error: Couldn't send the input");
  orv_i18n::set_language("ko");
}

TEST(RdpSession, ViewerGoneAfterTheStartIsAnError) {
  Shadow server(Shadow::Security::Tls);
  ASSERT_TRUE(server.up()) << server.log();
  orv_i18n::set_language("en");
  Live live(server);
  ASSERT_TRUE(live.next().has_value());
  live.frames.close();
  const auto end = live.result();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().display(), "I/O error: The screen was closed");
  orv_i18n::set_language("ko");
}

TEST(RdpSession, ServerGoneIsEof) {
  auto server = std::make_unique<Shadow>(Shadow::Security::Tls);
  ASSERT_TRUE(server->up()) << server->log();
  Live live(*server);
  ASSERT_TRUE(live.until_kind(2).has_value());
  server.reset();
  const auto end = live.result();
  ASSERT_TRUE(end.has_value()) << end.error().display();
  EXPECT_TRUE(std::holds_alternative<Eof>(end->first));
}

TEST(RdpSession, Helpers) {
  EXPECT_EQ(physical_mm(1920, 1080, 100), std::make_pair(508u, 285u));
  EXPECT_EQ(physical_mm(1920, 1080, 150), std::make_pair(338u, 190u));
  EXPECT_EQ(physical_mm(1920, 1080, 50), std::make_pair(508u, 285u));
  EXPECT_EQ(physical_mm(1, 100000, 100), std::make_pair(10u, 10000u));
  EXPECT_EQ(to_rect(10, 20, 10, 20), (Rect{10, 20, 1, 1}));
  EXPECT_EQ(to_rect(0, 0, 65535, 65535), (Rect{0, 0, 65535, 65535}));
  EXPECT_EQ(to_rect(10, 10, 5, 5), (Rect{10, 10, 0, 0}));
}
