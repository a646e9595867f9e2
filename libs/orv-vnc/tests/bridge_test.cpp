// The pump between the viewer pipe and the server.
#include <gtest/gtest.h>

#include "peers.hpp"
#include "xvnc.hpp"

namespace {

using namespace vnc_test;
using orv_vnc::bridge::EndReason;
using orv_vnc::bridge::PumpEnd;
using orv_vnc::filter::ClientFilter;

// What one run leaves behind: the pump's own result, the bytes the viewer received, the reported
// clipboard sizes in order, and the counters the pump shares with its caller.
struct Pumped {
  PumpEnd end;
  Bytes view_heard;
  std::vector<std::uint64_t> clipboard;
  std::shared_ptr<orv_vnc::bridge::Counters> counters = std::make_shared<orv_vnc::bridge::Counters>();
};

// Connects to `port`, optionally runs the handshake on the bridge end, then
// pumps until the first direction ends; the viewer script runs meanwhile.
Pumped pump_with(std::uint16_t port, Script view, ClientFilter filter, bool handshake = false) {
  asio::io_context ctx;
  Pumped out;
  Peer viewer;
  auto [view_end, bridge_end] = orv_vnc::bridge::view_pair(ctx.get_executor());
  ViewIo view_io(view_end);
  viewer.io = &view_io;
  // Exceptions from the viewer script are dropped, since its pipe may close under it when the pump
  // ends; the tests judge by what was heard.
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> { co_await view(viewer); }, [](std::exception_ptr) {});
  asio::co_spawn(
      ctx,
      [&, bridge = std::move(bridge_end)]() mutable -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(ctx);
        co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
        IoBox server = orv_vnc::negotiate::tcp_io(std::move(socket));
        if (handshake) {
          FakeCredentials creds;
          FakeCerts certs;
          orv_vnc::negotiate::VncOptions options;
          options.tls_mode = 1;
          auto done = co_await orv_vnc::negotiate::front(std::move(server), bridge, creds, certs, options);
          EXPECT_TRUE(done) << done.error().display();
          if (!done) co_return;
          // `server` was moved into front(), so the pump has to continue on the stream handed
          // back.
          server = std::move(done->first);
        }
        out.end = co_await orv_vnc::bridge::pump_filtered(std::move(server), std::move(bridge), std::move(filter),
                                                          out.counters,
                                                          [&](std::uint64_t n) { out.clipboard.push_back(n); });
      },
      [](std::exception_ptr e) {
        // Unlike the viewer's, a failure on the bridge side leaves run_for and fails the test.
        if (e) std::rethrow_exception(e);
      });
  // Returns as soon as both coroutines are done; the 60 seconds only limit a run that hangs.
  ctx.run_for(std::chrono::seconds(60));
  out.view_heard = viewer.heard;
  return out;
}

ClientFilter filter_for(std::uint8_t clipboard = 2) { return ClientFilter::after_handshake(false, clipboard, true); }

// A ClientCutText message: type 6, three bytes of padding, a big-endian length, the text. "copy"
// makes 12 bytes with length 0,0,0,4.
Bytes cut_text(const std::string& text) {
  return cat({{6, 0, 0, 0}, u32(static_cast<std::uint32_t>(text.size())), b(text)});
}

// The server sends everything and ends, so the data must be delivered in full before the end is
// reported. The bytes are all alike: the comparison finds lost or extra bytes, not a changed
// order.
TEST(VncBridge, ServerEndAfterData) {
  const Bytes data(200'000, 0x5A);
  ScriptedServer server([&](Peer& p) -> asio::awaitable<void> { co_await p.say(data); });
  auto out = pump_with(server.port(), [](Peer& p) -> asio::awaitable<void> { co_await p.drain(); }, filter_for());
  EXPECT_EQ(out.end.reason.kind, EndReason::Kind::ServerEof);
  EXPECT_EQ(out.view_heard, data);
  EXPECT_EQ(out.end.to_view, data.size());
  EXPECT_EQ(out.counters->get().second, data.size());
}

TEST(VncBridge, ViewerCloseShutsTheServerSide) {
  ScriptedServer server([](Peer& p) -> asio::awaitable<void> { co_await p.drain(); });
  // Four messages in one write: ClientInit, a 10-byte update request, a clipboard text and a key
  // press. With this filter only the first two may pass, 1 + 10 = 11 bytes, and the ClientInit
  // byte arrives as 1 instead of 0.
  const Bytes sent = cat({{0}, {3, 0, 0, 0, 0, 0, 0, 10, 0, 10}, cut_text("copy"), {4, 1, 0, 0, 0, 0, 0, 0x41}});
  auto out = pump_with(
      server.port(),
      [&](Peer& p) -> asio::awaitable<void> {
        co_await p.say(sent);
        co_await p.io->shutdown();
      },
      ClientFilter::after_handshake(true, 0, true));
  EXPECT_EQ(out.end.reason.kind, EndReason::Kind::View);
  // The server read to its end: its side was shut down.
  const Bytes passed = cat({{1}, {3, 0, 0, 0, 0, 0, 0, 10, 0, 10}});
  EXPECT_EQ(server.heard(), passed);
  EXPECT_EQ(out.end.to_server, passed.size());
  EXPECT_EQ(out.end.blocked_clipboard, 1u);
  EXPECT_EQ(out.end.blocked_input, 1u);
}

TEST(VncBridge, FilterRefusalSendsNothingOfTheRead) {
  ScriptedServer server([](Peer& p) -> asio::awaitable<void> { co_await p.drain(); });
  auto out = pump_with(
      server.port(),
      [](Peer& p) -> asio::awaitable<void> {
        // ClientInit, a complete 8-byte key event, then a message type 1 that the filter refuses.
        // Although the first nine bytes are valid on their own, none may reach the server, because
        // they came in the same read.
        const Bytes chunk = Bytes{0, 4, 1, 0, 0, 0, 0, 0, 0x41, 1};
        co_await p.say(chunk);
        // Keeps the viewer's side open, so the refusal is what ends the pump and not a close by
        // the viewer.
        co_await p.drain();
      },
      filter_for());
  ASSERT_EQ(out.end.reason.kind, EndReason::Kind::Filter);
  EXPECT_EQ(out.end.reason.filter->type, 1);
  EXPECT_TRUE(server.heard().empty());
  EXPECT_EQ(out.end.to_server, 0u);
}

TEST(VncBridge, ClipboardTransfersAreReported) {
  ScriptedServer server([](Peer& p) -> asio::awaitable<void> { co_await p.drain(); });
  const Bytes chunk = cat({{0}, cut_text("one"), cut_text("second")});
  auto out = pump_with(
      server.port(),
      [&](Peer& p) -> asio::awaitable<void> {
        co_await p.say(chunk);
        co_await p.io->shutdown();
      },
      filter_for(1));
  // The reported numbers are the text lengths of "one" and "second", one report for each transfer.
  EXPECT_EQ(out.clipboard, (std::vector<std::uint64_t>{3, 6}));
  Bytes expected = chunk;
  expected[0] = 1;  // shared
  EXPECT_EQ(server.heard(), expected);
}

// A whole session with a real server, through TLS: ServerInit and a screen
// update reach the viewer; the viewer's close ends the pump.
TEST(VncBridge, XvncSessionThroughTls) {
  Xvnc xvnc({"X509None", std::nullopt, true});
  ASSERT_TRUE(xvnc.up()) << xvnc.log();
  Bytes init;
  auto out = pump_with(
      xvnc.port(),
      [&](Peer& p) -> asio::awaitable<void> {
        // Before the pump starts the viewer hears 12 + 2 + 4 = 18 bytes of handshake: the version
        // line, a list with one security type, and the result. The size check at the end adds them
        // back.
        co_await plain_viewer(p);
        const Bytes client_init = Bytes{1};
        co_await p.say(client_init);
        // The fixed part of ServerInit: width and height (4 bytes), pixel format (16) and, at
        // offset 20, the length of the name that follows.
        auto head = co_await p.hear(24);
        const std::uint32_t name_len = std::uint32_t{head[20]} << 24 | std::uint32_t{head[21]} << 16 |
                                       std::uint32_t{head[22]} << 8 | head[23];
        co_await p.hear(name_len);
        init = head;
        // Raw encoding only, then the whole screen.
        const Bytes encodings = cat({{2, 0, 0, 2}, u32(0), u32(50)});
        co_await p.say(encodings);
        // A full, not incremental, request from 0,0: the width 1,64 is 256 + 64 = 320 and the
        // height is 200.
        const Bytes request = Bytes{3, 0, 0, 0, 0, 0, 1, 64, 0, 200};
        co_await p.say(request);
        auto update = co_await p.hear(4);
        EXPECT_EQ(update[0], 0);  // FramebufferUpdate
        co_await p.hear(12);      // the first rectangle's header
        co_await p.io->shutdown();
        // The pump may still be writing pixels after the close. Reading on to the end makes
        // view_heard complete, which the size comparison below needs.
        co_await p.drain();
      },
      filter_for(), true);
  EXPECT_EQ(out.end.reason.kind, EndReason::Kind::View);
  ASSERT_EQ(init.size(), 24u);
  EXPECT_EQ(init[0] << 8 | init[1], kWidth);
  // Counted: the viewer got everything the pump wrote after the handshake.
  EXPECT_EQ(out.end.to_view + 12 + 2 + 4, out.view_heard.size());
  // ClientInit, SetEncodings without H.264 (count 1) and the request.
  EXPECT_EQ(out.end.to_server, 1u + 8u + 10u);
}

}  // namespace
