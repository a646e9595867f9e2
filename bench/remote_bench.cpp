// Remote desktop frame rate, bytes per frame and input round trip, run by
// hand: `orv-remote-bench [vnc|rdp] [SECONDS]`. An X client on the server's
// display moves a square at 60 Hz and flips a marker on each key press. VNC:
// TigerVNC's Xvnc serves it to our handshake, filter and pump with a small
// Raw decoder as the viewer, beside TigerVNC's vncviewer. RDP: FreeRDP's
// shadow server on Xvfb serves it to our session loop, beside xfreerdp.
//
// Both sides reach the server through one counting relay (bytes from the
// server; for VNC also the framebuffer updates, with every viewer's
// encodings cut to Raw). "moves" are the distinct places of the square a
// viewer showed: ours in its decoded image, a peer's on its full-screen Xvfb
// display, sampled every half millisecond. The round trip runs from a key
// (ours into the engine, a peer's by XTEST on its display) to the marker's
// new colour in the same place, over keys whose gaps are jittered so that
// they fall at every phase of the picture's frames. Ours has no viewer here,
// so its round trip is the engine's alone and is set beside no ratio; the
// program's viewer beside the peer is bench/remote_window_bench.mjs.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_rdp/connect.hpp"
#include "orv_rdp/session.hpp"
#include "orv_vnc/bridge.hpp"
#include "orv_vnc/negotiate.hpp"
#include "orv_vnc/tcp.hpp"
#include "shadow.hpp"
#include "stats.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"
#include "test_support/xvfb.hpp"

// Last: Xlib defines macros (None, Status) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 640;
constexpr int kH = 480;
// The square: kSide wide, on rows kTop.., kStep pixels further each tick.
constexpr int kSide = 48;
constexpr int kTop = 200;
constexpr int kStep = 8;
constexpr int kRow = kTop + kSide / 2;
// The marker's sample point; the marker is red, then green after a key.
constexpr int kMarkX = 32;
constexpr int kMarkY = 448;
constexpr int kKeys = 60;
constexpr int kRounds = 3;

// ---------------------------------------------------------------------------
// The pattern program (`orv-remote-bench pattern`, on $DISPLAY).

int pattern_main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0;
  a.event_mask = KeyPressMask | StructureNotifyMask;
  Window win = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapRaised(d, win);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
  GC gc = XCreateGC(d, win, 0, nullptr);
  bool green = false;
  auto marker = [&] {
    XSetForeground(d, gc, green ? 0x00ff00 : 0xff0000);
    XFillRectangle(d, win, gc, kMarkX - 16, kMarkY - 16, 32, 32);
  };
  marker();
  int x = 0;
  auto next = Clock::now();
  for (;;) {
    XSetForeground(d, gc, 0);
    XFillRectangle(d, win, gc, x, kTop, kSide, kSide);
    x = (x + kStep) % (w - kSide);
    XSetForeground(d, gc, 0xffffff);
    XFillRectangle(d, win, gc, x, kTop, kSide, kSide);
    XFlush(d);
    next += std::chrono::microseconds(16'667);
    if (Clock::now() > next + 100ms) next = Clock::now();  // starved: no burst to catch up
    // Until the next tick, answer each key at once.
    for (auto now = Clock::now(); now < next; now = Clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
      const timespec ts{0, static_cast<long>(left.count())};
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::ppoll(&p, 1, &ts, nullptr);
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == KeyPress) {
          green = !green;
          marker();
          XFlush(d);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// What a viewer shows: the square's place and the marker's colour.

struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  int pos = -1;
  int marker = -1;
  std::uint64_t moves = 0;    // changes of the square's place
  std::uint64_t flips = 0;    // changes of the marker
  std::uint64_t frames = 0;   // updates applied (our side; the relay's for vncviewer)

  void saw(int p, int m, bool frame) {
    std::lock_guard lock(mu);
    if (frame) ++frames;
    if (p >= 0 && p != pos) {
      pos = p;
      ++moves;
    }
    if (m >= 0 && m != marker) {
      marker = m;
      ++flips;
      cv.notify_all();
    }
  }
  std::uint64_t flips_now() {
    std::lock_guard lock(mu);
    return flips;
  }
  bool wait_flip(std::uint64_t past, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return flips > past; });
  }
  std::pair<std::uint64_t, std::uint64_t> counts() {
    std::lock_guard lock(mu);
    return {moves, frames};
  }
};

// 0xRRGGBB pixels, judged loosely: RemoteFX is lossy.
bool near(std::uint32_t rgb, std::uint32_t want) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((rgb >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff)) > 48) return false;
  return true;
}
// pixel(x, y) reads one.
int square_at(const std::function<std::uint32_t(int, int)>& pixel) {
  for (int x = 0; x < kW; ++x)
    if (near(pixel(x, kRow), 0xffffff)) return x;
  return -1;
}
int marker_of(std::uint32_t rgb) { return near(rgb, 0xff0000) ? 0 : near(rgb, 0x00ff00) ? 1 : -1; }

// ---------------------------------------------------------------------------
// The counting relay: one connection at a time to the server's port. In VNC
// mode it follows RFB 3.8 with security None both ways, keeps the viewer's
// encodings to Raw alone (so both sides ask for the same), and counts the
// framebuffer updates.

bool read_full(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
bool write_full(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct PixelFormat {
  std::uint8_t bpp = 32;
  bool big = false;
  std::uint8_t rs = 16, gs = 8, bs = 0;
  void read(const std::uint8_t* p) {
    bpp = p[0];
    big = p[2] != 0;
    rs = p[10];
    gs = p[11];
    bs = p[12];
  }
  std::uint32_t rgb(const std::uint8_t* p) const {
    const std::uint32_t v = big ? be32(p) : std::uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0];
    return ((v >> rs) & 0xff) << 16 | ((v >> gs) & 0xff) << 8 | ((v >> bs) & 0xff);
  }
};

class Relay {
 public:
  Relay(std::uint16_t target, bool vnc) : target_(target), vnc_(vnc) {
    listen_ = test_support::listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~Relay() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::uint64_t to_viewer() const { return to_viewer_; }
  std::uint64_t updates() const { return updates_; }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) return;
      const int s = test_support::connect_loopback(target_);
      if (s < 0) {
        ::close(c);
        continue;
      }
      for (int fd : {c, s}) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      auto pf = std::make_shared<PixelFormat>();
      std::thread up([=, this] {
        if (vnc_) rfb_up(c, s, *pf);
        copy(c, s, nullptr);
        ::shutdown(s, SHUT_WR);
      });
      if (vnc_) rfb_down(s, c, *pf);
      copy(s, c, &to_viewer_);
      ::shutdown(c, SHUT_RDWR);
      ::shutdown(s, SHUT_RDWR);
      up.join();
      ::close(c);
      ::close(s);
    }
  }
  void copy(int from, int to, std::atomic<std::uint64_t>* count) {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      const ssize_t n = ::read(from, buf.data(), buf.size());
      if (n <= 0 || !write_full(to, buf.data(), static_cast<std::size_t>(n))) return;
      if (count) *count += static_cast<std::uint64_t>(n);
    }
  }
  // Viewer to server; returns when it meets what it does not follow.
  void rfb_up(int c, int s, PixelFormat& pf) {
    std::uint8_t b[64];
    auto pass = [&](std::size_t n) { return read_full(c, b, n) && write_full(s, b, n); };
    if (!pass(12) || !pass(1) || !pass(1)) return;
    for (;;) {
      if (!read_full(c, b, 1)) return;
      std::size_t rest = 0;
      switch (b[0]) {
        case 0:
          if (!read_full(c, b + 1, 19)) return;
          pf.read(b + 4);
          if (!write_full(s, b, 20)) return;
          continue;
        case 2: {
          if (!read_full(c, b + 1, 3)) return;
          std::vector<std::uint8_t> skip(std::size_t{be16(b + 2)} * 4);
          if (!read_full(c, skip.data(), skip.size())) return;
          const std::uint8_t raw_only[8] = {2, 0, 0, 1, 0, 0, 0, 0};
          if (!write_full(s, raw_only, 8)) return;
          continue;
        }
        case 3: rest = 9; break;
        case 4: rest = 7; break;
        case 5: rest = 5; break;
        default: write_full(s, b, 1); return;
      }
      if (!read_full(c, b + 1, rest) || !write_full(s, b, rest + 1)) return;
    }
  }
  // Server to viewer, counting updates of Raw rectangles.
  void rfb_down(int s, int c, PixelFormat& pf) {
    std::vector<std::uint8_t> b(65536);
    auto pass = [&](std::size_t n) {
      if (!read_full(s, b.data(), n) || !write_full(c, b.data(), n)) return false;
      to_viewer_ += n;
      return true;
    };
    if (!pass(12) || !pass(1) || b[0] == 0 || !pass(b[0]) || !pass(4) || !pass(24)) return;
    pf.read(b.data() + 4);
    if (!pass(be32(b.data() + 20))) return;
    for (;;) {
      if (!pass(1)) return;
      if (b[0] != 0) return;  // only updates are expected with Raw alone
      if (!pass(3)) return;
      const std::uint16_t rects = be16(b.data() + 1);
      for (std::uint16_t i = 0; i < rects; ++i) {
        if (!pass(12) || be32(b.data() + 8) != 0) return;
        std::uint64_t left = std::uint64_t{be16(b.data() + 4)} * be16(b.data() + 6) * (pf.bpp / 8);
        while (left > 0) {
          const std::size_t n = std::min<std::uint64_t>(left, b.size());
          if (!pass(n)) return;
          left -= n;
        }
      }
      ++updates_;
    }
  }

  std::uint16_t target_;
  bool vnc_;
  std::uint16_t port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> to_viewer_{0};
  std::atomic<std::uint64_t> updates_{0};
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// An X display of the bench's own: the peers' screen, and keys sent there.

class ViewerScreen {
 public:
  explicit ViewerScreen(test_support::ScratchDir& dir) {
    const auto log = dir / "viewer-xvfb.log";
    for (int attempt = 0; attempt < 20 && !d_; ++attempt) {
      if (!xvfb_.start(kW, kH, &log)) continue;
      test_support::eventually([&] { return (d_ = XOpenDisplay(xvfb_.display().c_str())) != nullptr; }, 30s);
      if (!d_) xvfb_.stop();
    }
  }
  ~ViewerScreen() {
    if (d_) XCloseDisplay(d_);
    xvfb_.stop();
  }
  bool up() const { return d_ != nullptr; }
  const std::string& name() const { return xvfb_.display(); }

  // A key press and release, as a keyboard would give it.
  void key() {
    std::lock_guard lock(mu_);
    const KeyCode k = XKeysymToKeycode(d_, XK_a);
    XTestFakeMotionEvent(d_, 0, kW / 2, kH / 2, CurrentTime);
    XTestFakeKeyEvent(d_, k, True, CurrentTime);
    XTestFakeKeyEvent(d_, k, False, CurrentTime);
    XFlush(d_);
  }
  // One look at the screen: the square's row and the marker.
  void sample(Watch& w) {
    std::lock_guard lock(mu_);
    const Window root = DefaultRootWindow(d_);
    XImage* row = XGetImage(d_, root, 0, kRow, kW, 1, AllPlanes, ZPixmap);
    XImage* mark = XGetImage(d_, root, kMarkX, kMarkY, 1, 1, AllPlanes, ZPixmap);
    if (row && mark) {
      const int p = square_at([&](int x, int) { return static_cast<std::uint32_t>(XGetPixel(row, x, 0)) & 0xffffff; });
      w.saw(p, marker_of(static_cast<std::uint32_t>(XGetPixel(mark, 0, 0)) & 0xffffff), false);
    }
    if (row) XDestroyImage(row);
    if (mark) XDestroyImage(mark);
  }

 private:
  test_support::Xvfb xvfb_;
  Display* d_ = nullptr;
  std::mutex mu_;
};

// Samples the peer's screen until stopped.
class Sampler {
 public:
  Sampler(ViewerScreen& screen, Watch& w) : thread_([&, this] {
      while (!stop_) {
        screen.sample(w);
        std::this_thread::sleep_for(500us);
      }
    }) {}
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// Measuring one viewer.

struct Figures {
  double moves_per_s = 0;   // distinct square places shown per second
  double frames_per_s = 0;  // updates applied (or counted) per second; 0 when not countable
  double bytes_per_s = 0;   // server to viewer through the relay
  double bytes_per_move = 0;
  double rtt_ms = -1;       // median key to changed marker; -1 when not seen
  std::vector<double> rtts;  // each key's
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Waits for the first frame, measures `seconds` of motion, then the keys.
Figures measure(Watch& w, const Relay& relay, int seconds, const std::function<void()>& key,
                const std::function<std::uint64_t()>& frames) {
  Figures f;
  if (!test_support::eventually([&] { return w.counts().first > 3; }, 60s)) return f;
  const auto m0 = w.counts().first;
  const auto u0 = frames(), b0 = relay.to_viewer();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto m1 = w.counts().first;
  f.moves_per_s = static_cast<double>(m1 - m0) / dt;
  f.frames_per_s = static_cast<double>(frames() - u0) / dt;
  f.bytes_per_s = static_cast<double>(relay.to_viewer() - b0) / dt;
  if (f.moves_per_s > 0) f.bytes_per_move = f.bytes_per_s / f.moves_per_s;
  // A gap of 150 ms, nine frames of the 60 Hz picture, would put every key
  // at the same phase of it; a random part over six frames spreads them.
  std::mt19937 rng(static_cast<std::uint32_t>(kKeys + seconds));
  std::uniform_int_distribution<int> jitter(0, 99);
  for (int i = 0; i < kKeys; ++i) {
    const auto before = w.flips_now();
    const auto k0 = Clock::now();
    key();
    if (w.wait_flip(before, 3s)) f.rtts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - k0).count());
    std::this_thread::sleep_for(150ms + std::chrono::milliseconds(jitter(rng)));  // the marker settles between presses
  }
  f.rtt_ms = median(f.rtts);
  return f;
}

// ---------------------------------------------------------------------------
// VNC: our handshake, filter and pump, and a Raw viewer on the pipe.

asio::awaitable<bool> read_n(orv_vnc::bridge::ViewEnd& v, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const auto r = co_await v.read_chunk(std::span(p, n));
    if (!r || *r == 0) co_return false;
    p += *r;
    n -= *r;
  }
  co_return true;
}

class NullCreds final : public orv_vnc::negotiate::Credentials {
 public:
  asio::awaitable<std::optional<orv_vnc::negotiate::Secret>> get(bool) override { co_return std::nullopt; }
};
class TrustAll final : public orv_vnc::negotiate::CertCheck {
 public:
  asio::awaitable<bool> check(orv_vnc::negotiate::Fingerprint) override { co_return true; }
};

// Messages to the engine, one write at a time on the context's thread.
struct Outbox {
  std::shared_ptr<orv_vnc::bridge::ViewEnd> end;
  std::deque<Bytes> queue;
  bool busy = false;
};
asio::awaitable<void> send(Outbox& out, Bytes message) {
  out.queue.push_back(std::move(message));
  if (out.busy) co_return;
  out.busy = true;
  while (!out.queue.empty()) {
    const Bytes m = std::move(out.queue.front());
    out.queue.pop_front();
    if (!co_await out.end->write_all(m)) out.queue.clear();
  }
  out.busy = false;
}

// The viewer: greets the engine, then pulls updates one after another as
// TigerVNC does without continuous updates; keys go out as they come.
asio::awaitable<void> raw_viewer(Outbox& out, Watch& watch, std::atomic<bool>& stop) {
  const auto end = out.end;
  {
    std::array<std::uint8_t, 64> head{};
    std::uint8_t* b = head.data();
    // The engine's own greeting: 3.8, security None.
    if (!co_await read_n(*end, b, 12)) co_return;
    std::memcpy(b, "RFB 003.008\n", 12);
    co_await end->write_all(std::span<const std::uint8_t>(b, 12));
    if (!co_await read_n(*end, b, 2)) co_return;
    b[0] = 1;
    co_await end->write_all(std::span<const std::uint8_t>(b, 1));
    if (!co_await read_n(*end, b, 4)) co_return;
    b[0] = 1;  // ClientInit, shared
    co_await end->write_all(std::span<const std::uint8_t>(b, 1));
    if (!co_await read_n(*end, b, 24)) co_return;
    PixelFormat pf;
    pf.read(b + 4);
    std::vector<std::uint8_t> name(be32(b + 20));
    if (!co_await read_n(*end, name.data(), name.size())) co_return;
    Bytes ask = {2, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, kW >> 8, kW & 0xff, kH >> 8, kH & 0xff};
    co_await send(out, std::move(ask));
    std::vector<std::uint32_t> fb(std::size_t{kW} * kH);
    std::vector<std::uint8_t> px;
    const std::size_t bytes = pf.bpp / 8;
    while (!stop) {
      if (!co_await read_n(*end, b, 4) || b[0] != 0) co_return;
      const std::uint16_t rects = be16(b + 2);
      for (std::uint16_t i = 0; i < rects; ++i) {
        if (!co_await read_n(*end, b, 12) || be32(b + 8) != 0) co_return;
        const int x = be16(b), y = be16(b + 2), w = be16(b + 4), h = be16(b + 6);
        px.resize(std::size_t(w) * h * bytes);
        if (!co_await read_n(*end, px.data(), px.size())) co_return;
        if (bytes != 4) continue;
        for (int r = 0; r < h && y + r < kH; ++r)
          for (int col = 0; col < w && x + col < kW; ++col)
            fb[std::size_t(y + r) * kW + std::size_t(x + col)] = pf.rgb(&px[(std::size_t(r) * w + col) * 4]);
      }
      watch.saw(square_at([&](int x, int y) { return fb[std::size_t(y) * kW + x]; }),
                marker_of(fb[std::size_t(kMarkY) * kW + kMarkX]), true);
      Bytes more = {3, 1, 0, 0, 0, 0, kW >> 8, kW & 0xff, kH >> 8, kH & 0xff};
      co_await send(out, std::move(more));
    }
  }
}

Figures vnc_ours(std::uint16_t server_port, int seconds) {
  Relay relay(server_port, true);
  Watch watch;
  std::atomic<bool> stop{false};
  NullCreds creds;
  TrustAll certs;
  Outbox outbox;
  asio::io_context ctx;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto [view, bridge] = orv_vnc::bridge::view_pair(ctx.get_executor());
        outbox.end = view;
        asio::co_spawn(ctx, raw_viewer(outbox, watch, stop), asio::detached);
        asio::ip::tcp::socket sock(ctx);
        co_await sock.async_connect({asio::ip::address_v4::loopback(), relay.port()}, asio::use_awaitable);
        sock.set_option(asio::ip::tcp::no_delay(true));
        orv_vnc::negotiate::VncOptions o;
        o.allow_none = true;
        auto done = co_await orv_vnc::negotiate::front(orv_vnc::negotiate::tcp_io(std::move(sock)), bridge, creds,
                                                       certs, o);
        if (!done) {
          std::fprintf(stderr, "vnc handshake: %s\n", done.error().display().c_str());
          co_return;
        }
        co_await orv_vnc::bridge::pump_filtered(std::move(done->first), std::move(bridge),
                                                orv_vnc::filter::ClientFilter::after_handshake(false, 0, std::nullopt),
                                                std::make_shared<orv_vnc::bridge::Counters>(), {});
      },
      asio::detached);
  std::thread io([&] { ctx.run(); });
  const Figures f = measure(
      watch, relay, seconds,
      [&] {
        asio::co_spawn(ctx, send(outbox, {4, 1, 0, 0, 0, 0, 0, 0x61, 4, 0, 0, 0, 0, 0, 0, 0x61}), asio::detached);
      },
      [&] { return watch.counts().second; });
  // The viewer's end closing ends the pump, and with it every coroutine.
  stop = true;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { co_await outbox.end->close(); }, asio::detached);
  io.join();
  return f;
}

Figures vnc_peer(std::uint16_t server_port, int seconds, ViewerScreen& screen, test_support::ScratchDir& dir) {
  Relay relay(server_port, true);
  Watch watch;
  const auto log = dir / "vncviewer.log";
  test_support::Process viewer({"env", "DISPLAY=" + screen.name(), "vncviewer", "-FullScreen", "-AutoSelect=0",
                                "-PreferredEncoding=Raw", "-FullColor", "-SecurityTypes=None", "-Shared",
                                "-RemoteResize=0", "127.0.0.1::" + std::to_string(relay.port())},
                               &log);
  Sampler sampler(screen, watch);
  const Figures f = measure(
      watch, relay, seconds, [&] { screen.key(); }, [&] { return relay.updates(); });
  viewer.stop();
  return f;
}

// ---------------------------------------------------------------------------
// RDP: our connect and session loop, decoding Update messages into an image.

Figures rdp_ours(std::uint16_t server_port, int seconds) {
  Relay relay(server_port, false);
  Watch watch;
  orv_rdp::session::InputQueue input{256};
  orv_rdp::session::FrameQueue frames{64};
  asio::io_context ctx;
  TrustAll certs;
  std::promise<void> ended;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket sock(ctx);
        co_await sock.async_connect({asio::ip::address_v4::loopback(), relay.port()}, asio::use_awaitable);
        orv_rdp::connect::RdpOptions o;
        o.host = "127.0.0.1";
        o.client_name = "bench";
        o.security = orv_rdp::connect::SecurityMode::TlsOnly;
        o.desktop_width = kW;
        o.desktop_height = kH;
        auto c = co_await orv_rdp::connect::connect(orv_vnc::negotiate::tcp_io(std::move(sock)), o,
                                                    orv_vault::SecretBytes(), certs);
        if (!c) {
          std::fprintf(stderr, "rdp connect: %s\n", c.error().display().c_str());
          co_return;
        }
        auto r = co_await orv_rdp::session::run(std::move(*c), {}, input, frames);
        if (!r) std::fprintf(stderr, "rdp session: %s\n", r.error().display().c_str());
      },
      [&](std::exception_ptr) { ended.set_value(); });
  std::thread io([&] { ctx.run(); });
  std::atomic<bool> stop{false};
  std::thread decode([&] {
    std::vector<std::uint32_t> fb(std::size_t{kW} * kH);
    while (!stop) {
      auto m = frames.pop_for(100ms);
      if (!m || m->empty() || (*m)[0] != 2) continue;
      const std::uint8_t* p = m->data() + 3;
      const std::uint8_t* end = m->data() + m->size();
      for (std::uint16_t i = 0, n = be16(m->data() + 1); i < n && p + 8 <= end; ++i) {
        const int x = be16(p), y = be16(p + 2), w = be16(p + 4), h = be16(p + 6);
        p += 8;
        if (p + std::size_t(w) * h * 4 > end) break;
        for (int r = 0; r < h && y + r < kH; ++r)
          for (int col = 0; col < w && x + col < kW; ++col) {
            const std::uint8_t* q = p + (std::size_t(r) * w + col) * 4;
            fb[std::size_t(y + r) * kW + std::size_t(x + col)] = std::uint32_t{q[0]} << 16 | q[1] << 8 | q[2];
          }
        p += std::size_t(w) * h * 4;
      }
      watch.saw(square_at([&](int x, int y) { return fb[std::size_t(y) * kW + x]; }),
                marker_of(fb[std::size_t(kMarkY) * kW + kMarkX]), true);
    }
  });
  const Figures f = measure(
      watch, relay, seconds,
      [&] { input.push({orv_rdp::input::Key{"KeyA", true}, orv_rdp::input::Key{"KeyA", false}}); },
      [&] { return watch.counts().second; });
  stop = true;
  decode.join();
  input.close();
  frames.close();
  ended.get_future().wait_for(30s);
  ctx.stop();
  io.join();
  return f;
}

Figures rdp_peer(std::uint16_t server_port, int seconds, ViewerScreen& screen, test_support::ScratchDir& dir) {
  Relay relay(server_port, false);
  Watch watch;
  const auto log = dir / "xfreerdp.log";
  test_support::Process viewer({"env", "DISPLAY=" + screen.name(), "xfreerdp", "/v:127.0.0.1:" + std::to_string(relay.port()),
                                "/u:" + std::string(rdp_test::kUser), "/p:x", "/sec:tls", "/cert:ignore", "/f",
                                "/size:" + std::to_string(kW) + "x" + std::to_string(kH), "/bpp:32", "/rfx", "-gfx",
                                "-compression", "/network:lan", "-decorations", "/log-level:ERROR"},
                               &log);
  Sampler sampler(screen, watch);
  Figures f = measure(
      watch, relay, seconds, [&] { screen.key(); }, [] { return std::uint64_t{0}; });
  viewer.stop();
  return f;
}

// ---------------------------------------------------------------------------

void print(const char* who, const Figures& f) {
  std::printf("  %-10s %6.1f moves/s  %6.1f frames/s  %9.0f B/s  %8.0f B/move  rtt %6.1f ms\n", who, f.moves_per_s,
              f.frames_per_s, f.bytes_per_s, f.bytes_per_move, f.rtt_ms);
}

double med(const std::vector<Figures>& v, double Figures::*field) {
  std::vector<double> xs;
  for (const auto& f : v) xs.push_back(f.*field);
  return median(xs);
}

double load_now() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::string(argv[1]) == "pattern") return pattern_main();
  const std::string which = argc > 1 ? argv[1] : "vnc";
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  test_support::ScratchDir dir("remote-bench");
  ViewerScreen screen(dir);
  if (!screen.up()) {
    std::fprintf(stderr, "no Xvfb for the viewers\n");
    return 1;
  }

  std::optional<rdp_test::Shadow> shadow;
  test_support::Process xvnc;
  std::string display;
  std::uint16_t port = 0;
  if (which == "rdp") {
    shadow.emplace(rdp_test::Shadow::Security::Tls);
    if (!shadow->up()) {
      std::fprintf(stderr, "shadow server: %s\n", shadow->log().c_str());
      return 1;
    }
    display = shadow->display();
    port = shadow->port();
  } else {
    const auto log = dir / "xvnc.log";
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      const int n = 1900 + static_cast<int>((::getpid() * 7 + attempt * 13) % 400);
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      display = ":" + std::to_string(n);
      const std::uint16_t p = test_support::free_port();
      xvnc = test_support::Process({"Xvnc", display, "-rfbport", std::to_string(p), "-interface", "127.0.0.1",
                                    "-nolisten", "tcp", "-geometry", std::to_string(kW) + "x" + std::to_string(kH),
                                    "-depth", "24", "-SecurityTypes", "None", "-AlwaysShared"},
                                   &log);
      if (test_support::comes_up_on(xvnc, p))
        port = p;
      else
        xvnc.stop();
    }
    if (port == 0) {
      std::fprintf(stderr, "Xvnc: %s\n", test_support::read_file(dir / "xvnc.log").c_str());
      return 1;
    }
  }
  const auto pattern_log = dir / "pattern.log";
  test_support::Process pattern({"env", "DISPLAY=" + display, self, "pattern"}, &pattern_log);

  std::printf("%s, %d s per run, %d rounds, %dx%d, square moving %d px at 60 Hz, load %.1f\n", which.c_str(), seconds,
              kRounds, kW, kH, kStep, load_now());
  std::vector<Figures> ours, peer;
  for (int round = 0; round < kRounds; ++round) {
    std::printf("round %d (load %.1f)\n", round + 1, load_now());
    const bool ours_first = round % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        ours.push_back(which == "rdp" ? rdp_ours(port, seconds) : vnc_ours(port, seconds));
        print("ours", ours.back());
      } else {
        peer.push_back(which == "rdp" ? rdp_peer(port, seconds, screen, dir) : vnc_peer(port, seconds, screen, dir));
        print(which == "rdp" ? "xfreerdp" : "vncviewer", peer.back());
      }
    }
  }
  const char* peer_name = which == "rdp" ? "xfreerdp" : "vncviewer";
  std::printf("medians (load %.1f):\n", load_now());
  for (auto [name, field] : {std::pair{"moves/s", &Figures::moves_per_s}, std::pair{"frames/s", &Figures::frames_per_s},
                             std::pair{"B/s", &Figures::bytes_per_s}, std::pair{"B/move", &Figures::bytes_per_move}}) {
    const double a = med(ours, field), b = med(peer, field);
    std::printf("  %-9s ours %10.1f  %s %10.1f  ratio %s\n", name, a, peer_name, b,
                a > 0 && b > 0 ? std::to_string(a / b).c_str() : "n/a");
  }
  // Ours decodes into memory and paints nothing, the peer paints a window:
  // no ratio. The program's own viewer beside the peer, both sampled on the
  // screen alike, is bench/remote_window_bench.mjs.
  const auto all_keys = [](const std::vector<Figures>& runs) {
    std::vector<double> all;
    for (const auto& r : runs) all.insert(all.end(), r.rtts.begin(), r.rtts.end());
    return all;
  };
  const auto ok = all_keys(ours), pk = all_keys(peer);
  std::printf("  key to marker over all keys: engine without a viewer %.1f ms (10th to 90th %.1f to %.1f, %zu keys),"
              " %s %.1f ms (%.1f to %.1f, %zu keys)\n",
              median(ok), bench::percentile(ok, 0.1), bench::percentile(ok, 0.9), ok.size(), peer_name, median(pk), bench::percentile(pk, 0.1),
              bench::percentile(pk, 0.9), pk.size());
  if (pattern.exited()) std::fprintf(stderr, "pattern program ended: %s\n", test_support::read_file(pattern_log).c_str());
  return 0;
}
