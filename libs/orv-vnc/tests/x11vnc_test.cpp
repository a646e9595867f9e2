// The handshake at RFB 3.3 and 3.7 against a real x11vnc sharing an Xvfb
// display, and the stream it hands back carrying a framebuffer update and a
// key event that reaches an X client on that display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <asio/steady_timer.hpp>

#include "peers.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"
#include "test_support/xvfb.hpp"

namespace {

using namespace vnc_test;
using orv_vnc::negotiate::Security;
using orv_vnc::negotiate::VncError;
using orv_vnc::negotiate::VncOptions;
using Kind = VncError::Kind;

// The screen has to be wider than xev's 100 pixels, so that column 250 of row 50 shows the bare
// root window.
constexpr int kW = 320;
constexpr int kH = 200;

// Xvfb on a free display, x11vnc sharing it on a free loopback port and
// advertising `version`, with a password file when `password` is set. An
// xev window at the top left reports what reaches the display.
class X11vnc {
 public:
  X11vnc(const char* version, std::optional<std::string> password) {
    const auto log = dir_ / "x11vnc.log";
    std::vector<std::string> auth = {"-nopw"};
    if (password) {
      test_support::run({"x11vnc", "-storepasswd", *password, (dir_ / "passwd").string()}, &log);
      auth = {"-rfbauth", (dir_ / "passwd").string()};
    }
    // A port that was free when asked for may be taken before x11vnc binds it, so each attempt
    // starts over with a new display and a new port. A failed Xvfb start uses up an attempt too.
    for (int attempt = 0; attempt < 20 && !up_; ++attempt) {
      if (!xvfb_.start(kW, kH, &log)) continue;
      display_ = xvfb_.display();
      port_ = test_support::free_port();
      std::vector<std::string> argv = {"x11vnc", "-display", display_, "-rfbport", std::to_string(port_),
                                       "-localhost", "-noipv6", "-rfbversion", version, "-forever", "-shared",
                                       "-norc", "-nocursor", "-noxrecord"};
      argv.insert(argv.end(), auth.begin(), auth.end());
      server_ = test_support::Process(argv, &log);
      up_ = test_support::comes_up_on(server_, port_);
      if (!up_) {
        // x11vnc is a client of the display, so it stops first.
        server_.stop();
        xvfb_.stop();
      }
    }
    if (!up_) return;
    xev_ = test_support::Process({"xev", "-display", display_, "-geometry", "100x100+0+0"}, &xev_log_);
    // The Expose event shows that the window is on the screen, which the pixel and key checks rely
    // on. up() is therefore true only when both the server and xev are ready.
    up_ = test_support::eventually(
        [&] { return test_support::read_file(xev_log_).find("Expose") != std::string::npos; },
        std::chrono::seconds(30));
  }
  // The two X clients stop before the display they are connected to.
  ~X11vnc() {
    xev_.stop();
    server_.stop();
    xvfb_.stop();
  }

  bool up() const { return up_; }
  std::uint16_t port() const { return port_; }
  std::string log() const { return test_support::read_file(dir_ / "x11vnc.log"); }
  std::string xev() const { return test_support::read_file(xev_log_); }

 private:
  // Declared first because xev_log_ is built from it, and so destroyed last, after the processes
  // that log into it.
  test_support::ScratchDir dir_;
  std::filesystem::path xev_log_ = dir_ / "xev.log";
  test_support::Xvfb xvfb_;
  test_support::Process server_;
  test_support::Process xev_;
  std::string display_;
  std::uint16_t port_ = 0;
  bool up_ = false;
};

VncOptions any_security() {
  VncOptions o;
  o.allow_none = true;
  return o;
}

// What the session saw on the stream handed back.
struct Session {
  std::uint16_t width = 0, height = 0;
  std::uint8_t bpp = 0;
  std::uint64_t area = 0;  // covered by the first update
  std::uint32_t white_at_20 = 0, black_at_250 = 0;  // pixels on row 50
  bool key_seen = false;
};

// Replaces the contents of `into`, so a caller must take what it needs from one message before
// reading the next. False means the stream ended or failed before `n` bytes.
asio::awaitable<bool> read_into(Io& io, Bytes& into, std::size_t n) {
  into.resize(n);
  const std::span<std::uint8_t> span(into);
  co_return (co_await orv_vnc::wire::read_exact(io, span)).has_value();
}

// ClientInit, a full update in Raw, then pointer and key events, waiting for
// xev to report the key.
std::function<asio::awaitable<Bytes>(Io&)> session(Session& s, const X11vnc& server) {
  // Both references must outlive the coroutine. They do, since handshake_with runs its context
  // before it returns and the caller owns both objects.
  return [&s, &server](Io& io) -> asio::awaitable<Bytes> {
    Bytes buf = {1};
    if (!co_await io.write_all(buf)) co_return Bytes{};
    // The fixed part of ServerInit: width and height (4 bytes), the pixel format (16) and the
    // length of the name (4).
    if (!co_await read_into(io, buf, 24)) co_return Bytes{};
    // Numbers arrive high byte first: a width of 320 comes as 1 and 64, and 1 << 8 | 64 is 320.
    s.width = static_cast<std::uint16_t>(buf[0] << 8 | buf[1]);
    s.height = static_cast<std::uint16_t>(buf[2] << 8 | buf[3]);
    s.bpp = buf[4];
    const bool big_endian = buf[6] != 0;
    const std::size_t name = orv_vnc::wire::Reader(std::span(buf).subspan(20)).u32().value_or(0);
    // The name is not used, but it has to be read so that the next read starts at a message
    // boundary.
    if (!co_await read_into(io, buf, name)) co_return Bytes{};
    // The pixel code below counts four bytes per pixel. Any other depth ends the session with an
    // area of 0, which fails the test.
    if (s.bpp != 32) co_return Bytes{};

    // SetEncodings with one entry, 0 for Raw, then a request for the whole screen from 0,0. Its
    // incremental flag is 0, so the server sends everything and not just changes.
    const Bytes ask = cat({{2, 0, 0, 1}, u32(0), {3, 0, 0, 0, 0, 0}, {kW >> 8, kW & 0xff, kH >> 8, kH & 0xff}});
    if (!co_await io.write_all(ask)) co_return Bytes{};
    // Type 0 is a framebuffer update, and bytes 2 and 3 count its rectangles. Any other message
    // arriving first ends the session.
    if (!co_await read_into(io, buf, 4) || buf[0] != 0) co_return Bytes{};
    const std::uint16_t rects = static_cast<std::uint16_t>(buf[2] << 8 | buf[3]);
    for (std::uint16_t i = 0; i < rects; ++i) {
      if (!co_await read_into(io, buf, 12)) co_return Bytes{};
      orv_vnc::wire::Reader r(buf);
      // The declarators are evaluated from left to right, which matches the order on the wire. The
      // 12-byte header covers all four reads and the encoding after them.
      const std::uint16_t x = *r.u16(), y = *r.u16(), w = *r.u16(), h = *r.u16();
      if (*r.u32() != 0) co_return Bytes{};
      // A full-screen rectangle is 320 * 200 * 4 = 256000 bytes. This refills the buffer that `r`
      // looks into, so `r` must not be used from here on.
      if (!co_await read_into(io, buf, std::size_t{w} * h * 4)) co_return Bytes{};
      s.area += std::uint64_t{w} * h;
      // Takes screen coordinates and gives nothing when the point lies outside this rectangle. In
      // a full-screen one, 20,50 is at byte (50 * 320 + 20) * 4 = 64080.
      auto pixel = [&](int px, int py) -> std::optional<std::uint32_t> {
        if (px < x || py < y || px >= x + w || py >= y + h) return std::nullopt;
        const std::uint8_t* p = &buf[(std::size_t(py - y) * w + std::size_t(px - x)) * 4];
        return big_endian ? std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]
                          : std::uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0];
      };
      // The mask drops the fourth byte, which carries no colour at this depth.
      if (auto v = pixel(20, 50)) s.white_at_20 = *v & 0xffffff;
      if (auto v = pixel(250, 50)) s.black_at_250 = *v & 0xffffff;
    }

    // Without a window manager the key focus follows the pointer.
    const Bytes input = cat({{5, 0, 0, 50, 0, 50}, {4, 1, 0, 0}, u32(0x61), {4, 0, 0, 0}, u32(0x61)});
    // The pointer event moves to 50,50, inside xev's window, before `a` (0x61) goes down and up,
    // so the focus is already there when the key arrives.
    if (!co_await io.write_all(input)) co_return Bytes{};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // At most 300 waits of 100 ms, 30 seconds, which fits in the 60 seconds handshake_with allows.
    // The timer suspends the coroutine rather than blocking the context.
    for (int i = 0; i < 300 && !s.key_seen; ++i) {
      s.key_seen = server.xev().find("keysym 0x61, a") != std::string::npos;
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return Bytes{};
  };
}

class X11vncVersions : public testing::TestWithParam<int> {
 protected:
  // The parameter is the minor version, so the tests can compare it directly with the negotiated
  // one.
  const char* version() const { return GetParam() == 3 ? "3.3" : "3.7"; }
};

TEST_P(X11vncVersions, WithoutPasswordTheStreamCarriesFramesAndKeys) {
  X11vnc server(version(), std::nullopt);
  ASSERT_TRUE(server.up()) << server.log();
  FakeCredentials creds;
  FakeCerts certs;
  Session s;
  auto out = handshake_with(server.port(), plain_viewer, any_security(), creds, certs, session(s, server));
  ASSERT_TRUE(out.result) << out.result.error().display() << server.log();
  EXPECT_EQ(out.result->second.minor, GetParam());
  EXPECT_EQ(out.result->second.security.kind, Security::Kind::None);
  EXPECT_EQ(out.result->second.offered, Bytes{1});
  EXPECT_TRUE(creds.asked.empty());
  // The viewer is served 3.8 whatever the server speaks: 12 bytes of version, a list of one type
  // and a result of 0. Before 3.8 a server sends no result after None, so that one cannot come
  // from x11vnc.
  EXPECT_EQ(out.view_heard, cat({b("RFB 003.008\n"), {1, 1}, u32(0)}));

  EXPECT_EQ(s.width, kW);
  EXPECT_EQ(s.height, kH);
  EXPECT_EQ(s.area, std::uint64_t{kW} * kH);
  // xev's window is white on the black root.
  EXPECT_EQ(s.white_at_20, 0xffffffu);
  EXPECT_EQ(s.black_at_250, 0u);
  EXPECT_TRUE(s.key_seen) << server.xev();

  VncOptions strict = any_security();
  strict.allow_none = false;
  // A second connection to the same x11vnc, which -forever keeps running after its first client
  // has left.
  auto refused = handshake_with(server.port(), plain_viewer, strict, creds, certs);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, Kind::NoneRefused);
}

TEST_P(X11vncVersions, Password) {
  X11vnc server(version(), "pa55word");
  ASSERT_TRUE(server.up()) << server.log();
  FakeCerts certs;

  FakeCredentials good;
  good.password = "pa55word";
  Session s;
  auto out = handshake_with(server.port(), plain_viewer, any_security(), good, certs, session(s, server));
  ASSERT_TRUE(out.result) << out.result.error().display() << server.log();
  EXPECT_EQ(out.result->second.minor, GetParam());
  EXPECT_EQ(out.result->second.security.kind, Security::Kind::VncAuth);
  EXPECT_EQ(out.result->second.offered, Bytes{2});
  EXPECT_EQ(good.asked, std::vector<bool>{false});
  EXPECT_EQ(s.area, std::uint64_t{kW} * kH);
  EXPECT_TRUE(s.key_seen) << server.xev();

  FakeCredentials none;
  auto needs = handshake_with(server.port(), plain_viewer, any_security(), none, certs);
  ASSERT_FALSE(needs.result);
  EXPECT_EQ(needs.result.error().kind, Kind::NeedsPassword);

  // Neither version carries a reason with the failure.
  FakeCredentials wrong;
  // Differs from the right password only in the eighth byte, the last one that counts.
  wrong.password = "pa55wore";
  auto failed = handshake_with(server.port(), plain_viewer, any_security(), wrong, certs);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().kind, Kind::AuthFailed) << failed.result.error().display();
  // The viewer has not even been sent a version, so it learns nothing of a login that failed.
  EXPECT_TRUE(failed.view_heard.empty());

  // The server still takes the right password after a wrong one.
  Session again;
  auto retried = handshake_with(server.port(), plain_viewer, any_security(), good, certs, session(again, server));
  ASSERT_TRUE(retried.result) << retried.result.error().display();
  EXPECT_EQ(again.area, std::uint64_t{kW} * kH);
}

// The cases are named Rfb33 and Rfb37.
INSTANTIATE_TEST_SUITE_P(Rfb, X11vncVersions, testing::Values(3, 7),
                         [](const auto& p) { return "Rfb3" + std::to_string(p.param); });

}  // namespace
