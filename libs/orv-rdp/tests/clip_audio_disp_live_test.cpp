// The sound, clipboard and display-control channels in sessions with the
// shadow server. It joins neither the clipboard nor the display channel and
// plays no sound, so these show that attaching them leaves the session sound,
// that the loop takes the viewer's clipboard, resize and sound events, and,
// with a fake display channel put in before the loop starts, the loop's
// resize rules.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "../src/freerdp_session.hpp"
#include "orv_rdp/session.hpp"
#include "orv_vnc/tcp.hpp"
#include "shadow.hpp"

namespace {

using namespace orv_rdp;
using namespace std::chrono_literals;
using rdp_test::Shadow;

class TrustAll final : public orv_vnc::negotiate::CertCheck {
 public:
  asio::awaitable<bool> check(orv_vnc::negotiate::Fingerprint) override { co_return true; }
};

// Connect with every channel asked for, then the loop; `prepare` sees the
// connection before the loop takes it.
class Live {
 public:
  Live(const Shadow& server, session::RunOptions options, std::function<void(connect::Connected&)> prepare = {}) {
    io_ = std::thread([this, port = server.port(), options, prepare] {
      asio::co_spawn(
          ctx_,
          [&, options, prepare]() -> asio::awaitable<void> {
            asio::ip::tcp::socket sock(ctx_);
            co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
            connect::RdpOptions o;
            o.host = "127.0.0.1";
            o.client_name = "Varnhelm";
            o.security = connect::SecurityMode::TlsOnly;
            o.desktop_width = rdp_test::kWidth;
            o.desktop_height = rdp_test::kHeight;
            o.sound = o.clipboard = o.display_control = true;
            auto c = co_await connect::connect(orv_vnc::negotiate::tcp_io(std::move(sock)), o,
                                               orv_vault::SecretBytes(), trust_);
            if (!c) {
              had_audio_.set_value(false);
              done_.set_value(std::unexpected(c.error()));
              co_return;
            }
            had_audio_.set_value(c->audio().has_value());
            if (prepare) prepare(*c);
            done_.set_value(co_await session::run(std::move(*c), options, input, frames));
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
    io_.join();
  }

  bool had_audio() { return had_audio_future_.get(); }
  // The next message of `kind`, the others passed to `seen`.
  std::optional<frame::Bytes> until(frame::Kind kind, const std::function<void(const frame::Bytes&)>& seen = {}) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit) {
      auto m = frames.pop_for(100ms);
      if (!m) continue;
      if ((*m)[0] == static_cast<std::uint8_t>(kind)) return m;
      if (seen) seen(*m);
    }
    return std::nullopt;
  }
  // Closes the input and drains the messages until the loop ends.
  session::RunResult end(const std::function<void(const frame::Bytes&)>& seen = {}) {
    input.close();
    while (ended_.wait_for(50ms) != std::future_status::ready) {
      while (auto m = frames.try_pop()) {
        if (seen) seen(*m);
      }
    }
    return ended_.get();
  }

  session::InputQueue input{256};
  session::FrameQueue frames{64};

 private:
  asio::io_context ctx_;
  TrustAll trust_;
  std::promise<bool> had_audio_;
  std::future<bool> had_audio_future_ = had_audio_.get_future();
  std::promise<session::RunResult> done_;
  std::future<session::RunResult> ended_ = done_.get_future();
  std::thread io_;
};

struct Notes {
  std::mutex mu;
  std::vector<session::Note> list;
  std::vector<session::Note> take() {
    std::lock_guard lock(mu);
    return list;
  }
};

TEST(RdpChannelsLive, SoundClipboardAndDisplayControlAttach) {
  Shadow server(Shadow::Security::Tls);
  ASSERT_TRUE(server.up()) << server.log();
  auto notes = std::make_shared<Notes>();
  session::RunOptions options;
  options.note = std::make_shared<std::function<void(const session::Note&)>>([notes](const session::Note& n) {
    std::lock_guard lock(notes->mu);
    notes->list.push_back(n);
  });
  options.audio_sink = std::make_shared<std::function<void(frame::Bytes)>>([](frame::Bytes) {});
  Live live(server, options);
  ASSERT_TRUE(live.until(frame::Kind::Size)) << server.log();
  EXPECT_TRUE(live.had_audio());
  ASSERT_TRUE(live.input.push({input::AudioPlay{true}, input::ClipboardText{"hello\nthere"},
                               input::Resize{800, 600, 100}, input::AudioPlay{false}}));
  const auto result = live.end([](const frame::Bytes& m) {
    // No display control from this server, so no resizing.
    EXPECT_NE(m[0], static_cast<std::uint8_t>(frame::Kind::Caps));
  });
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(std::holds_alternative<session::Closed>(result->first));
  const auto got = notes->take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].bytes, 11u);
  EXPECT_TRUE(got[0].out);
  EXPECT_FALSE(got[0].blocked) << "the clipboard channel holds the text";
  std::vector<audio::AudioNote> sound;
  for (const auto& n : got) {
    if (n.audio) sound.push_back(*n.audio);
  }
  // The server offers 16-bit PCM at 44100 Hz stereo besides A-law and
  // mu-law, so a format is found; it plays nothing, so there is no summary.
  EXPECT_TRUE(sound.empty());
}

// The layouts the fake display channel was asked to send.
std::mutex layouts_mu;
std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> layouts;

std::vector<std::array<std::uint32_t, 3>> sent_layouts() {
  std::lock_guard lock(layouts_mu);
  std::vector<std::array<std::uint32_t, 3>> out;
  for (const auto& l : layouts) out.push_back({l.Width, l.Height, l.DesktopScaleFactor});
  return out;
}

TEST(RdpChannelsLive, UnansweredResizeEndsResizing) {
  Shadow server(Shadow::Security::Tls);
  ASSERT_TRUE(server.up()) << server.log();
  {
    std::lock_guard lock(layouts_mu);
    layouts.clear();
  }
  DispClientContext disp{};
  disp.SendMonitorLayout = [](DispClientContext*, UINT32 n, DISPLAY_CONTROL_MONITOR_LAYOUT* m) -> UINT {
    std::lock_guard lock(layouts_mu);
    layouts.insert(layouts.end(), m, m + n);
    return CHANNEL_RC_OK;
  };
  Live live(server, {}, [&](connect::Connected& c) {
    connect::attach_display(c.session(), &disp);
    disp.DisplayControlCaps(&disp, 1, 8192, 8192);
  });
  const auto caps = live.until(frame::Kind::Caps);
  ASSERT_TRUE(caps) << server.log();
  EXPECT_EQ((*caps)[1], frame::kCapDynamicResize);

  ASSERT_TRUE(live.input.push({input::Resize{rdp_test::kWidth, rdp_test::kHeight, 150},  // the current size
                               input::Resize{1367, 768, 0}, input::Resize{1366, 768, 100},  // the pending one
                               input::Resize{100, 100, 120}}));
  // The server never answers: after the deadline Caps goes back to 0.
  const auto off = live.until(frame::Kind::Caps);
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)[1], 0);
  ASSERT_TRUE(live.input.push({input::Resize{900, 600, 100}, input::Resync{}}));
  const auto result = live.end([](const frame::Bytes& m) {
    EXPECT_NE(m[0], static_cast<std::uint8_t>(frame::Kind::Caps)) << "Caps stays 0, also after a start message";
  });
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const std::vector<std::array<std::uint32_t, 3>> want{
      {1366, 768, 100}, {200, 200, 120}, {rdp_test::kWidth, rdp_test::kHeight, 120}};
  EXPECT_EQ(sent_layouts(), want);
}

}  // namespace
