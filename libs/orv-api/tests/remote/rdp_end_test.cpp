// What the RDP driver makes of a running session over the scripted seam:
// the endings of a connected generation, the session loop's notes, and the
// frame pump at the edge of a viewer's credit and its bell.
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "orv_api/remote/rdp_driver.hpp"
#include "orv_rdp/error.hpp"
#include "remote/service_fixture.hpp"

namespace remotetest {
namespace {

namespace session = orv_rdp::session;
using orv_rdp::RdpError;

session::RunResult ended(session::EndReason reason) { return std::pair{std::move(reason), session::Stats{}}; }

class RemoteRdpEnd : public RemoteFixture {
 protected:
  // A connected RDP session of window w1; its id.
  std::string connected_rdp() {
    const std::size_t before = script.count();
    const std::string id = connect("r1");
    EXPECT_TRUE(eventually([&] { return script.count() == before + 1; }));
    EXPECT_TRUE(connected(id, generation_of(id)));
    return id;
  }
  std::vector<Json> details(std::string_view event) const {
    std::vector<Json> out;
    for (const auto& r : audit->named(event)) out.push_back(r.fields.detail.value_or(Json(nullptr)));
    return out;
  }
};

TEST_F(RemoteRdpEnd, EndingsOfAConnectedGeneration) {
  struct Case {
    const char* name;
    session::RunResult outcome;
    State state;
    const char* code;
    std::string message;
    const char* reason;
    Json server_reason;  // null: no "serverReason" detail
  };
  const std::string why = "The session was logged off by another user.";
  const Case cases[] = {
      {"server ended with a reason", ended(session::ServerEnd{why}),
       State::Closed, "serverEnded", orv_rdp::describe_server_end(why), "server", why},
      {"connection dropped", ended(session::Eof{}), State::Failed, "io",
       "The server closed the connection.", "server", nullptr},
      {"engine error", std::unexpected(RdpError::protocol("bad fast-path PDU")), State::Failed, "io",
       orv_api::remote::rdp::describe_rdp(RdpError::protocol("bad fast-path PDU")), "error", nullptr},
      {"account locked", std::unexpected(RdpError::account(orv_rdp::AccountProblem::AccountLocked)), State::Failed,
       "accountLocked", orv_api::remote::rdp::describe_rdp(RdpError::account(orv_rdp::AccountProblem::AccountLocked)),
       "error", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = connected_rdp();
    const std::size_t pushed = states_to("w1").size();
    const std::size_t ended = audit->named("remote.disconnect").size();
    orv_api::remote::rdp::after_rdp(*inner(), session(id), generation_of(id), c.outcome);
    EXPECT_EQ(state_of(id), c.state);
    {
      auto s = session(id);
      std::lock_guard lock(s->mu);
      EXPECT_EQ(s->st.code, c.code);
      EXPECT_EQ(s->st.message, c.message);
      EXPECT_FALSE(s->st.rdp);
    }
    const auto ends = details("remote.disconnect");
    ASSERT_EQ(ends.size(), ended + 1);
    EXPECT_EQ(ends.back()["reason"], c.reason);
    EXPECT_EQ(ends.back().value("serverReason", Json(nullptr)), c.server_reason);
    const auto states = states_to("w1");
    ASSERT_EQ(states.size(), pushed + 1);
    EXPECT_EQ(states.back()["code"], c.code);

    svc->close_all("app-exit");
  }
}

TEST_F(RemoteRdpEnd, EndingsFromThisSideOrOfAnOldGenerationWriteNothing) {
  const session::RunResult server_end = ended(session::ServerEnd{"bye"});
  const std::string id = connected_rdp();
  const std::uint64_t gen = generation_of(id);
  const std::size_t pushed = states_to("w1").size();

  orv_api::remote::rdp::after_rdp(*inner(), session(id), gen,
                                  ended(session::Closed{}));
  orv_api::remote::rdp::after_rdp(*inner(), session(id), gen + 1, server_end);
  EXPECT_EQ(state_of(id), State::Connected);
  EXPECT_EQ(states_to("w1").size(), pushed);
  EXPECT_TRUE(audit->named("remote.disconnect").empty());

  // Closed by the user: the closer's disconnect is the only one.
  auto s = session(id);
  inner()->end_session(id, "user");
  orv_api::remote::rdp::after_rdp(*inner(), s, gen, server_end);
  EXPECT_EQ(audit->named("remote.disconnect").size(), 1u);
  std::lock_guard lock(s->mu);
  EXPECT_EQ(s->st.state, State::Closed);
  EXPECT_NE(s->st.code, "serverEnded");
}

TEST_F(RemoteRdpEnd, NotesBecomeAuditEventsOnly) {
  namespace audio = orv_rdp::audio;
  const std::string id = connected_rdp();
  const std::size_t pushed = states_to("w1").size();
  const auto note = orv_api::remote::rdp::note_sink(inner(), session(id));
  const auto clip = [](std::uint64_t bytes, bool out, bool blocked) {
    session::Note n;
    n.bytes = bytes;
    n.out = out;
    n.blocked = blocked;
    return n;
  };
  const auto sound = [](audio::AudioNote a) {
    session::Note n;
    n.audio = std::move(a);
    return n;
  };
  (*note)(clip(12, false, false));
  (*note)(clip(3000, true, true));
  (*note)(sound(audio::Started{"PCM 44100 Hz 2 ch 16 bit"}));
  (*note)(sound(audio::Finished{"PCM 44100 Hz 2 ch 16 bit", 176400, 1000}));
  (*note)(sound(audio::NoFormat{}));

  std::vector<std::pair<std::string, Json>> got;
  for (const auto& r : audit->records()) {
    if (r.event == "remote.clipboard" || r.event == "remote.blocked" || r.event == "remote.audio")
      got.emplace_back(r.event, r.fields.detail.value_or(Json(nullptr)));
  }
  const std::vector<std::pair<std::string, Json>> want{
      {"remote.clipboard", {{"direction", "in"}, {"bytes", 12}}},
      {"remote.clipboard", {{"direction", "out"}, {"bytes", 3000}, {"blocked", true}}},
      {"remote.blocked", {{"rule", "clipboard"}, {"server", session(id)->server_ref}}},
      {"remote.audio", {{"state", "start"}, {"format", "PCM 44100 Hz 2 ch 16 bit"}, {"bytes", 0}, {"durationMs", 0}}},
      {"remote.audio",
       {{"state", "stop"}, {"format", "PCM 44100 Hz 2 ch 16 bit"}, {"bytes", 176400}, {"durationMs", 1000}}},
      {"remote.audio", {{"state", "none"}, {"result", "no-format"}}},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(state_of(id), State::Connected);
  EXPECT_EQ(states_to("w1").size(), pushed);
}

TEST_F(RemoteRdpEnd, ThePumpSendsNothingWithoutCreditAndThenOnlyWhatTheCreditAllows) {
  namespace rdp = orv_api::remote::rdp;
  // Four of these fill the window: the credit is checked before a send, so
  // the fourth still goes and leaves the viewer one byte over.
  constexpr std::size_t kPiece = (orv_api::remote::kWindow + 1) / 4;
  auto frames = std::make_shared<rdp::FrameQueue>(64);
  auto shared = std::make_shared<rdp::Shared>();
  auto traffic = std::make_shared<orv_api::remote::Traffic>();
  auto waited = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto flow = std::make_shared<orv_api::remote::Flow>();
  std::mutex mu;
  std::vector<std::size_t> got;
  const auto received = [&] {
    std::lock_guard lock(mu);
    return got.size();
  };
  shared->bind(
      [&](std::string_view bytes) {
        std::lock_guard lock(mu);
        got.push_back(bytes.size());
        return true;
      },
      flow);
  // A viewer that has not acknowledged what it was sent before.
  flow->sent = orv_api::remote::kWindow + 1;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(frames->try_push(orv_rdp::frame::Bytes(kPiece, 0x5a)));
  auto pump = orv_api::remote::Task::spawn(inner()->executor(),
                                           [=] { return rdp::pump_frames(frames, shared, traffic, waited); });

  // It waits for credit (and counts the wait) without sending.
  ASSERT_TRUE(eventually([&] { return waited->load() > 0; }));
  EXPECT_EQ(received(), 0u);
  EXPECT_EQ(traffic->to_view.load(), 0u);

  // Acknowledging all of it frees exactly four pieces.
  flow->ack(orv_api::remote::kWindow + 1);
  ASSERT_TRUE(eventually([&] { return received() == 4; }));
  const std::uint64_t before = waited->load();
  ASSERT_TRUE(eventually([&] { return waited->load() > before; }));
  EXPECT_EQ(received(), 4u);
  EXPECT_EQ(flow->in_flight(), 4 * kPiece);

  // One acknowledged byte brings it back to the window's edge: one more.
  flow->ack(1);
  ASSERT_TRUE(eventually([&] { return received() == 5; }));
  const std::uint64_t again = waited->load();
  ASSERT_TRUE(eventually([&] { return waited->load() > again; }));
  EXPECT_EQ(received(), 5u);
  EXPECT_EQ(traffic->to_view.load(), 5 * kPiece);
  EXPECT_EQ(flow->sent.load(), orv_api::remote::kWindow + 1 + 5 * kPiece);

  frames->close();
  flow->ack(orv_api::remote::kWindow * 2);
  ASSERT_TRUE(eventually([&] { return pump->done(); }));
  EXPECT_EQ(received(), 6u);  // what was queued before the close still goes
}

TEST(RdpPumpBell, ARingBeforeTheWaitEndsItAtOnce) {
  // The pump found its queue empty, then a frame was pushed and rang before
  // the pump began to wait: the wait must not sleep through that frame.
  orv_api::remote::rdp::Bell bell;
  asio::io_context io;
  std::chrono::steady_clock::duration took{};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        bell.ring();
        const auto from = std::chrono::steady_clock::now();
        co_await bell.wait(std::chrono::seconds(5));
        took = std::chrono::steady_clock::now() - from;
        // The ring is spent: the next wait waits.
        const auto again = std::chrono::steady_clock::now();
        co_await bell.wait(std::chrono::milliseconds(50));
        EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
      },
      asio::detached);
  io.run();
  EXPECT_LT(took, std::chrono::seconds(1));
}

}  // namespace
}  // namespace remotetest
