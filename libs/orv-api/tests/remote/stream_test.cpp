// The viewer stream: credit, attach, re-attach, acknowledgements and input.
#include <thread>

#include "remote/service_fixture.hpp"

namespace remotetest {
namespace {

using orv_api::remote::Flow;
using orv_api::remote::InputOutcome;
using orv_api::remote::RdpLive;
using orv_api::remote::ViewerSink;

// Collects what a viewer receives.
struct Viewer {
  // The buffer and its mutex are shared, and sink() captures copies of the pointers. A sink made
  // from a temporary, as in Viewer{}.sink(), can therefore be called after the Viewer is gone.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> got = std::make_shared<std::string>();
  ViewerSink sink() const {
    return [mu = mu, got = got](std::string_view bytes) {
      std::lock_guard lock(*mu);
      got->append(bytes);
      return true;
    };
  }
  std::string text() const {
    std::lock_guard lock(*mu);
    return *got;
  }
};

// Replaces the live RDP connection and notes what the service does to it. The input "ok" is queued
// and everything else is undecodable, which is how a test provokes the protocol failure.
class FakeLive final : public RdpLive {
 public:
  void stop() override { stopped = true; }
  void bind(ViewerSink, std::shared_ptr<Flow> f) override { bound = std::move(f); }
  void unbind() override { unbound = true; }
  void abort_pump() override {}
  InputOutcome send_input(std::string_view bytes) override {
    return bytes == "ok" ? InputOutcome::Queued : InputOutcome::Undecodable;
  }
  std::atomic<bool> stopped{false};
  std::atomic<bool> unbound{false};
  std::shared_ptr<Flow> bound;
};

using RemoteStream = RemoteFixture;

TEST(RemoteFlow, CreditWindowAndAcknowledgements) {
  Flow flow;
  // Credit lasts while fewer than 4 MiB (4,194,304 bytes) are unacknowledged: one byte below there
  // is credit, at the limit there is none.
  flow.sent = 4'194'303;
  EXPECT_TRUE(flow.has_credit());
  flow.sent = 4'194'304;
  EXPECT_FALSE(flow.has_credit());

  // A plain addition of UINT64_MAX to 10 would wrap round to 9 and move the acknowledged count
  // backwards.
  flow.sent = 1000;
  flow.acked = 10;
  flow.ack(UINT64_MAX);  // saturates, capped at sent
  EXPECT_EQ(flow.acked.load(), 1000u);

  // Two acknowledgements at the same time must both count. A lost update would leave 1000 instead
  // of 2000; the repetition gives the race a chance to show.
  for (int round = 0; round < 200; ++round) {
    Flow shared;
    shared.sent = 5000;
    std::thread a([&] { shared.ack(1000); });
    std::thread b([&] { shared.ack(1000); });
    a.join();
    b.join();
    ASSERT_EQ(shared.acked.load(), 2000u);
  }
}

TEST_F(RemoteStream, AttachChecksTheSessionAndItsOwner) {
  const std::string id = connect("v1");
  auto unknown = svc->stream("w1", "unknown", Viewer{}.sink());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Session not found.");
  auto foreign = svc->stream("w2", id, Viewer{}.sink());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "This session does not belong to this window.");
  // The owner may attach while the VNC session is still connecting: nothing here has reported it
  // as connected.
  EXPECT_TRUE(svc->stream("w1", id, Viewer{}.sink()));
}

TEST_F(RemoteStream, VncBytesStayInOrderAcrossAReattach) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  auto bridge = script.started()[0].bridge;
  // Writes on the driver's end of the bridge, as bytes from the server would arrive. run() waits
  // for the coroutine, so the captured text outlives the write.
  auto write = [&](std::string text) {
    run([&]() -> asio::awaitable<bool> {
      auto done = co_await (*bridge)->write_all(
          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      co_return done.has_value();
    }());
  };

  Viewer first;
  ASSERT_TRUE(svc->stream("w1", id, first.sink()));
  write("one");
  ASSERT_TRUE(eventually([&] { return first.text() == "one"; }));
  // Credit is counted in bytes, not in writes: "one" makes 3.
  EXPECT_EQ(session(id)->st.flow->sent.load(), 3u);

  Viewer second;
  ASSERT_TRUE(svc->stream("w1", id, second.sink()));
  // The second attach takes effect asynchronously. Writing before the epoch reaches 2 could still
  // hand "two" to the first viewer.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(session(id)->mu);
    return session(id)->st.stream_epoch == 2;
  }));
  write("two");
  write("three");
  ASSERT_TRUE(eventually([&] { return second.text() == "twothree"; }));
  EXPECT_EQ(first.text(), "one");

  // Credit: from 4 MiB unacknowledged on, the sender reads no more. The
  // read already waiting still delivers.
  auto flow = session(id)->st.flow;
  // Raises sent until exactly 4 MiB are unacknowledged, whatever the counters hold. With 11 sent
  // and 0 acknowledged it adds 4,194,293.
  flow->sent.fetch_add(4'194'304 - flow->sent.load() + flow->acked.load());
  write("four");
  ASSERT_TRUE(eventually([&] { return second.text() == "twothreefour"; }));
  write("five");
  svc->ack("w2", id, UINT64_MAX);  // another window's credit is ignored
  // That nothing arrives can only be shown by waiting, so this line costs a full second whenever
  // the test passes.
  EXPECT_FALSE(eventually([&] { return second.text().ends_with("five"); }, std::chrono::seconds(1)));
  // Leaves just the 4 bytes of "four" unacknowledged, so the sender reads again and "five"
  // arrives, held back but not lost.
  svc->ack("w1", id, 4'194'304);
  ASSERT_TRUE(eventually([&] { return second.text() == "twothreefourfive"; }));
}

TEST_F(RemoteStream, VncInputReachesTheServerSide) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  EXPECT_EQ(svc->send("w2", id, "x").error().message, "This session does not belong to this window.");
  EXPECT_EQ(svc->send("w1", "unknown", "x").error().message, "Session not found.");
  ASSERT_TRUE(svc->send("w1", id, "hello"));
  auto bridge = script.started()[0].bridge;
  const std::string got = run([&]() -> asio::awaitable<std::string> {
    std::string out;
    std::array<std::uint8_t, 16> buf{};
    // The bridge may deliver the input in pieces, so reading goes on until five bytes are there.
    // An error or an empty read ends the loop, and the comparison then fails.
    while (out.size() < 5) {
      auto n = co_await (*bridge)->read_some(buf);
      if (!n || *n == 0) break;
      out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    co_return out;
  }());
  EXPECT_EQ(got, "hello");

  // Without a viewer end the session is not connected.
  inner()->fail(session(id), 1, "io", "lost", Clock::now());
  EXPECT_EQ(svc->send("w1", id, "x").error().message, "The session is not connected.");
}

TEST_F(RemoteStream, RdpBindsTheViewerAndUnreadableInputEndsTheSession) {
  const std::string id = connect("r1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  // An RDP session has nowhere to send input until a live connection is stored with the connected
  // state below, so even readable input is refused.
  EXPECT_EQ(svc->send("w1", id, "ok").error().message, "The session is not connected.");

  auto live = std::make_shared<FakeLive>();
  orv_api::remote::RdpConnected facts;
  facts.security = "nla";
  facts.nla = true;
  facts.desktop = {1280, 800};
  facts.notice = orv_api::remote::MonitorNotice::Policy;
  facts.live = live;
  // One update stores the live connection and publishes the facts: the desktop, the policy notice
  // and the encryption are all read back from the state event.
  ASSERT_TRUE(inner()->update(session(id), 1, Inner::rdp_connected(facts, inner()->now())));
  const Json state = states_to("w1").back();
  EXPECT_EQ(state["desktop"], Json::parse(R"({"width":1280,"height":800})"));
  EXPECT_EQ(state["notice"], "monitors-policy");
  EXPECT_EQ(state["encrypted"], true);

  // Kept to show that attaching creates a new Flow. Reusing the old one would let counts from an
  // earlier viewer affect the credit of the new one.
  const auto old_flow = session(id)->st.flow;
  ASSERT_TRUE(svc->stream("w1", id, Viewer{}.sink()));
  ASSERT_TRUE(eventually([&] { return live->bound != nullptr; }));
  EXPECT_NE(live->bound, old_flow);
  EXPECT_EQ(live->bound, session(id)->st.flow);

  EXPECT_TRUE(svc->send("w1", id, "ok"));
  // Unreadable input ends the whole session, not just this call. By the time send() returns the
  // error, the connection is stopped and the failure published, so the checks up to the audit
  // don't wait.
  auto bad = svc->send("w1", id, "garbage");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Unknown input.");
  EXPECT_TRUE(live->stopped);
  EXPECT_EQ(state_of(id), State::Failed);
  const Json failed = states_to("w1").back();
  EXPECT_EQ(failed["code"], "protocol");
  EXPECT_EQ(failed["message"], "The connection was closed because the screen sent unknown input.");
  // The session was connected, yet its end is recorded as a connection failure. The audit text is
  // a message of its own, in Korean, and not the one shown to the user.
  const auto fails = audit->named("remote.connect.fail");
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ((*fails[0].fields.detail)["code"], "protocol");
  EXPECT_EQ((*fails[0].fields.detail)["reason"],
            orv_i18n::Msg("be.api.remote.rdpInputUnknownAudit").render_in("ko"));
  ASSERT_TRUE(eventually([&] { return script.started()[0].ended->load(); }));
}

}  // namespace
}  // namespace remotetest
