// Generations, reconnection, failures, endings and window moves of remote
// sessions, over the scripted driver seam and the fake clock.
#include "orv_diag/conn.hpp"
#include "orv_core/hex.hpp"
#include "remote/service_fixture.hpp"

namespace remotetest {
namespace {

using orv_vnc::bridge::EndReason;
using orv_vnc::bridge::PumpEnd;
using RemoteSession = RemoteFixture;

// Builds the result of a finished pump with fixed numbers. The 20 comes back as "bytesToView" in
// the disconnect record, and "reset by peer" shows up in the text of a ServerError but not in that
// of a ServerEof.
PumpEnd pump_end(EndReason::Kind kind) {
  PumpEnd end{EndReason{kind, "reset by peer", std::nullopt}, 10, 20, 0, 0};
  // Just the Filter kind carries a FilterError; for the other kinds the reason's filter stays
  // nullopt.
  if (kind == EndReason::Kind::Filter) {
    end.reason.filter = orv_vnc::filter::FilterError{orv_vnc::filter::FilterError::Kind::UnknownMessage, {}, 99};
  }
  return end;
}

TEST(RemoteHelpers, SecurityWordsHexAndHandshakeTexts) {
  using orv_vnc::negotiate::Security;
  using orv_vnc::negotiate::VncError;
  // The handshake texts compared below are the English ones, so the language is set before
  // describe() is called.
  orv_i18n::set_language("en");
  EXPECT_EQ(orv_api::remote::security_text({Security::Kind::None, 0, 0}), "none");
  EXPECT_EQ(orv_api::remote::security_text({Security::Kind::VncAuth, 0, 0}), "vncAuth");
  // VeNCrypt prints its second field after the colon and Passthrough its third. None and VncAuth
  // are the bare word.
  EXPECT_EQ(orv_api::remote::security_text({Security::Kind::VeNCrypt, 262, 0}), "vencrypt:262");
  EXPECT_EQ(orv_api::remote::security_text({Security::Kind::Passthrough, 0, 16}), "passthrough:16");
  const std::uint8_t bytes[] = {0x00, 0xab, 0x0f};
  EXPECT_EQ(orv_core::hex::encode(bytes), "00ab0f");
  EXPECT_EQ(orv_core::hex::encode({}), "");
  EXPECT_EQ(orv_api::remote::describe(VncError::auth_failed()), "Authentication failed. Check the password.");
  // Once the error carries a text of its own, describe() gives the same words as display() instead
  // of the fixed password hint.
  EXPECT_EQ(orv_api::remote::describe(VncError::auth_failed("go away")), VncError::auth_failed("go away").display());
  EXPECT_NE(orv_api::remote::describe(VncError::unsupported({1, 2})).find("([1, 2])"), std::string::npos);

  // Odd sizes are adjusted, not refused: width 1921 becomes 1920, height 50 is raised to 200,
  // width 99999 is cut to 8192. Scale 149.6 rounds to 150, and a missing or non-numeric scale
  // counts as 100. A negative or absent width, or JSON that is no object, yields no request at
  // all.
  struct Case {
    const char* in;
    std::optional<orv_api::remote::DesktopRequest> want;
  } cases[] = {{R"({"width":1921,"height":50})", orv_api::remote::DesktopRequest{1920, 200, 100}},
               {R"({"width":99999,"height":900,"scale":149.6})", orv_api::remote::DesktopRequest{8192, 900, 150}},
               {R"({"width":800,"height":600,"scale":"big"})", orv_api::remote::DesktopRequest{800, 600, 100}},
               {R"({"width":-1,"height":600})", std::nullopt},
               {R"({"height":600})", std::nullopt},
               {R"([800,600])", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(orv_api::remote::desktop_of(Json::parse(c.in)), c.want) << c.in;
}

TEST_F(RemoteSession, UpdatesOfASupersededGenerationAreDropped) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  ASSERT_TRUE(connected(id, 1));
  // Attaching to a connected VNC session starts a new run, so generation 2 replaces generation 1
  // from here on.
  call("remote:attach", {Json(id), Json{{"askPassword", true}}});
  ASSERT_TRUE(eventually([&] { return script.count() == 2; }));
  // Counted after the second run has started, so that the events of the restart itself don't blur
  // the comparison.
  const auto before = states_to("w1").size();
  // A stale generation gets false back and no state event goes out; the same change under
  // generation 2 is applied and published.
  EXPECT_FALSE(inner()->update(session(id), 1, Inner::to(State::Security)));
  EXPECT_EQ(states_to("w1").size(), before);
  EXPECT_TRUE(inner()->update(session(id), 2, Inner::to(State::Security)));
  EXPECT_EQ(states_to("w1").back()["state"], "security");
}

TEST_F(RemoteSession, VncReconnectsOnceAndAgainAfterSixtyConnectedSeconds) {
  const std::string id = connect("v1");
  // Runs start asynchronously, so the test waits for the driver to be entered before it reports
  // generation 1 as connected.
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  ASSERT_TRUE(connected(id, 1));
  advance(std::chrono::seconds(20));
  // No bytes flow here, so the end of the pump is reported by hand. The first loss is forgiven
  // although the session was connected for just 20 seconds.
  inner()->after_pump(session(id), 1, pump_end(EndReason::Kind::ServerEof));
  script.finish(1);
  ASSERT_TRUE(eventually([&] { return script.count() == 2; }));
  // started() counts from zero: index 1 is the second run, the one made by the reconnection.
  EXPECT_EQ(script.started()[1].reason, "reconnect");
  EXPECT_EQ(state_of(id), State::Reconnecting);
  EXPECT_EQ(message_of(id), "The server closed the connection.");
  auto disconnects = audit->named("remote.disconnect");
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ((*disconnects[0].fields.detail)["reason"], "server");
  EXPECT_EQ((*disconnects[0].fields.detail)["bytesToView"], 20);
  // The service's clock is the skewed real one: the skew plus the test's own time.
  EXPECT_GE((*disconnects[0].fields.detail)["durationMs"].get<std::uint64_t>(), 20000u);
  EXPECT_LT((*disconnects[0].fields.detail)["durationMs"].get<std::uint64_t>(), 50000u);

  // Sixty connected seconds earn another reconnection.
  ASSERT_TRUE(connected(id, 2));
  // Exactly sixty seconds is already enough; the limit belongs to the earning side.
  advance(std::chrono::seconds(60));
  inner()->after_pump(session(id), 2, pump_end(EndReason::Kind::ServerError));
  script.finish(2);
  ASSERT_TRUE(eventually([&] { return script.count() == 3; }));
  // Unlike the ServerEof text above, this one ends with the reason the pump reported.
  EXPECT_EQ(message_of(id), "The connection to the server was lost: reset by peer");

  // Lost again after ten seconds: no further attempt.
  ASSERT_TRUE(connected(id, 3));
  advance(std::chrono::seconds(10));
  inner()->after_pump(session(id), 3, pump_end(EndReason::Kind::ServerEof));
  script.finish(3);
  // The reconnection earned by the sixty seconds was spent on generation 3, and ten seconds earn
  // no new one. The session therefore fails with "io", and the run count stays at 3.
  EXPECT_EQ(state_of(id), State::Failed);
  EXPECT_EQ(states_to("w1").back()["code"], "io");
  EXPECT_EQ(script.count(), 3u);
}

TEST_F(RemoteSession, PumpEndsThatDoNotReconnect) {
  // A filter refusal fails the session, after the disconnect and the block
  // counts.
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  ASSERT_TRUE(connected(id, 1));
  PumpEnd refused = pump_end(EndReason::Kind::Filter);
  // pump_end leaves both blocked counts at 0. Setting one of them shows that a single non-zero
  // count is enough for a "remote.blocked" record, which then lists both.
  refused.blocked_clipboard = 2;
  inner()->after_pump(session(id), 1, refused);
  EXPECT_EQ(state_of(id), State::Failed);
  EXPECT_EQ(states_to("w1").back()["code"], "protocol");
  const auto records = audit->records();
  // Finds the first record with that name in one snapshot. Since the iterators point into the same
  // vector, comparing them compares the order of writing; a missing disconnect would be end() and
  // fail the less-than too.
  const auto at = [&](std::string_view name) {
    return std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.event == name; });
  };
  ASSERT_NE(at("remote.blocked"), records.end());
  EXPECT_LT(at("remote.disconnect"), at("remote.blocked"));
  EXPECT_EQ((*at("remote.disconnect")->fields.detail)["reason"], "error");
  EXPECT_EQ((*at("remote.blocked")->fields.detail)["clipboardBlocked"], 2);
  EXPECT_EQ((*at("remote.blocked")->fields.detail)["inputBlocked"], 0);
  EXPECT_EQ(at("remote.blocked")->level, orv_core::audit::Level::Info);

  // The viewer side ending writes nothing; a stale pump changes nothing.
  const std::string other = connect("v1");
  // The script counts runs across sessions: this is run 2, yet generation 1 of the second session.
  ASSERT_TRUE(eventually([&] { return script.count() == 2; }));
  ASSERT_TRUE(connected(other, 1));
  const auto written = audit->records().size();
  inner()->after_pump(session(other), 1, pump_end(EndReason::Kind::View));
  // Generation 7 was never started for this session, so its ServerEof, which would otherwise lead
  // to a reconnection, is dropped.
  inner()->after_pump(session(other), 7, pump_end(EndReason::Kind::ServerEof));
  EXPECT_EQ(audit->records().size(), written);
  EXPECT_EQ(state_of(other), State::Connected);
}

TEST_F(RemoteSession, MarkingConnectedTellsEveryWindowTheNewCatalogue) {
  inner()->mark_connected("v1");
  const auto changed = sink->named("servers:changed");
  ASSERT_EQ(changed.size(), 1u);
  // An event without a window is addressed to all of them; a set window would limit it to one.
  EXPECT_FALSE(changed[0].window);
  // The event carries the whole server tree as its first argument, not just the entry that
  // changed.
  const Json& tree = changed[0].args.at(0);
  const auto& servers = tree["servers"];
  const auto v1 = std::find_if(servers.begin(), servers.end(), [](const Json& e) { return e["id"] == "v1"; });
  ASSERT_NE(v1, servers.end());
  EXPECT_TRUE(v1->contains("lastConnectedAt")) << v1->dump();
  // An unknown server changes nothing and tells nobody.
  inner()->mark_connected("gone");
  EXPECT_EQ(sink->named("servers:changed").size(), 1u);
}

TEST_F(RemoteSession, FailRecordsStageCodeAndTheKoreanReason) {
  // Maps each failure kind to the stage and code kept in the diagnostic record. A policy refusal
  // is no connection fault: its stage is "other" and its code stays empty.
  struct Case {
    std::string kind;
    std::string stage;
    std::string code;
  } cases[] = {{"policy", "other", ""}, {"tunnelFailed", "jump", "RD-7015"}, {"certRejected", "hostkey", "RD-7003"},
               {"authFailed", "auth", "RD-7002"}, {"io", "tcp", "RD-7008"}};
  for (const auto& c : cases) {
    // Each round opens a session of its own, so generation 1 is the current one every time and the
    // failure is not taken for a stale one.
    const std::string id = connect("r1");
    const auto s = session(id);
    ASSERT_TRUE(eventually([&] { return generation_of(id) == 1; }));
    advance(std::chrono::seconds(2));
    // The start time passed in is that of the generation, and the recorded duration is measured
    // from it.
    inner()->fail(s, 1, c.kind, orv_i18n::Msg("be.api.remote.rdpUserMissing").render(), s->st.generation_started);
    const auto last = orv_diag::conn::records().snapshot().back();
    EXPECT_EQ(last.stage, c.stage) << c.kind;
    EXPECT_EQ(last.code, c.code) << c.kind;
    EXPECT_EQ(last.protocol, "rdp");
    EXPECT_EQ(last.user, "ann");
    // The clock was moved on by 2 seconds, which gives the lower bound. The 30 seconds above it
    // leave room for the clock's skew and the test's own running time.
    EXPECT_GE(last.tookMs, 2000u);
    EXPECT_LT(last.tookMs, 32000u);
    EXPECT_EQ(states_to("w1").back()["code"], c.kind);
  }
  const auto fails = audit->named("remote.connect.fail");
  ASSERT_EQ(fails.size(), std::size(cases));
  // fail() was handed a text already rendered in the current language, yet the audit holds the
  // Korean one. The reason is thus brought back to its catalogue message before it is written.
  EXPECT_EQ((*fails[0].fields.detail)["reason"], orv_i18n::Msg("be.api.remote.rdpUserMissing").render_in("ko"));
  EXPECT_GE((*fails[0].fields.detail)["durationMs"].get<std::uint64_t>(), 2000u);
  EXPECT_LT((*fails[0].fields.detail)["durationMs"].get<std::uint64_t>(), 32000u);
  EXPECT_EQ(fails[0].level, orv_core::audit::Level::Warn);

  // A failure of a superseded generation is recorded but changes nothing.
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return generation_of(id) == 1; }));
  const auto records = orv_diag::conn::records().snapshot().size();
  inner()->fail(session(id), 9, "io", "text not in any catalogue", Clock::now());
  // The record list is capped at kMaxRecords and shared beyond this test. Below the cap it grows
  // by one; at the cap its size stays the same although a record was added.
  EXPECT_EQ(orv_diag::conn::records().snapshot().size(), std::min(records + 1, orv_diag::conn::kMaxRecords));
  EXPECT_EQ(state_of(id), State::Connecting);
  EXPECT_EQ(audit->named("remote.connect.fail").size(), std::size(cases));
}

TEST_F(RemoteSession, EndingAuditsByWhatTheSessionWasDoing) {
  // Closed in "security": a cancelled attempt, no disconnect.
  const std::string attempting = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  inner()->update(session(attempting), 1, Inner::to(State::Security));
  // Closing during setup counts as a failed attempt with code "cancelled". A disconnect is
  // recorded for sessions that had been connected.
  call("remote:close", {Json(attempting)});
  auto fails = audit->named("remote.connect.fail");
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ((*fails[0].fields.detail)["code"], "cancelled");
  EXPECT_EQ((*fails[0].fields.detail)["reason"], "접속하는 동안 닫혔습니다.");
  EXPECT_TRUE(audit->named("remote.disconnect").empty());
  // The close call can return before the run has wound down, hence the wait.
  ASSERT_TRUE(eventually([&] { return script.started()[0].ended->load(); }));

  // Connected, the window crashed: disconnect "window-gone", no event.
  const std::string live = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 2; }));
  ASSERT_TRUE(connected(live, 1));
  const auto events = states_to("w1").size();
  // The close reason is translated for the audit: "renderer-crash" is written as "window-gone".
  svc->close_all("renderer-crash");
  auto disconnects = audit->named("remote.disconnect");
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ((*disconnects[0].fields.detail)["reason"], "window-gone");
  EXPECT_EQ(states_to("w1").size(), events);
  // Still the one failure from the first part: ending a connected session adds none.
  EXPECT_EQ(audit->named("remote.connect.fail").size(), 1u);

  // Reconnecting because of a move: neither.
  const std::string moving = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 3; }));
  ASSERT_TRUE(connected(moving, 1));
  ASSERT_TRUE(svc->begin_move(moving, "w1", Clock::now() + std::chrono::seconds(30)));
  // Taken after begin_move, so whatever the move itself writes stays out of the comparison with
  // close_all.
  const auto before = audit->records().size();
  svc->close_all("app-exit");
  EXPECT_EQ(audit->records().size(), before);
  EXPECT_EQ(call("remote:listLive", {}), Json::array());
}

TEST_F(RemoteSession, NoGenerationStartsOnceTheSessionIsClosing) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  ASSERT_TRUE(connected(id, 1));
  // The pointer is fetched while the session is still open, because the calls below need the
  // object after the close.
  const auto s = session(id);
  call("remote:close", {Json(id)});
  // Two late ways into a new generation are tried: a direct spawn, and a lost server connection
  // that would normally reconnect. Both must notice that the session is closing, or a run would
  // start that nobody ends.
  inner()->spawn_gen(s, "reconnect", nullptr);
  inner()->after_pump(s, 1, pump_end(EndReason::Kind::ServerEof));
  EXPECT_EQ(script.count(), 1u);
  // The mutex guards st, so the generation and the task are read under one lock. An unchanged
  // generation shows that the refused spawn did not even use up a number.
  std::lock_guard lock(s->mu);
  EXPECT_EQ(s->st.generation, 1u);
  EXPECT_FALSE(s->st.task);
}

TEST_F(RemoteSession, MoveRulesAndTheirErrors) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // The cases fail one check each: the id, then the owner, then the state. The last one works
  // because the driver has started but generation 1 was not yet reported as connected.
  struct Case {
    std::string id;
    std::string from;
    std::string want;
  } cases[] = {{"unknown", "w1", "Session not found."},
               {id, "w2", "This tab does not belong to this window."},
               {id, "w1", "A tab that is still connecting can't be moved."}};
  for (const auto& c : cases) {
    auto r = svc->begin_move(c.id, c.from, deadline);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }

  ASSERT_TRUE(connected(id, 1));
  EXPECT_EQ(svc->connected_count_of("w1"), 1u);
  // A successful begin_move returns the server's id, not the session's. The earlier refusals left
  // the session as it was, so it can still be moved.
  auto begun = svc->begin_move(id, "w1", deadline);
  ASSERT_TRUE(begun);
  EXPECT_EQ(*begun, "v1");
  EXPECT_EQ(svc->connected_count_of("w1"), 0u);
  EXPECT_EQ(state_of(id), State::Reconnecting);
  // A VNC stream can't be carried over to another window: begin_move ends the run and raises the
  // generation, which makes late reports of generation 1 stale. No new run starts yet.
  EXPECT_EQ(generation_of(id), 2u);
  ASSERT_TRUE(eventually([&] { return script.started()[0].ended->load(); }));
  // Moving: nobody may stream it.
  EXPECT_FALSE(svc->stream("w1", id, [](std::string_view) { return true; }));

  // Claimed by w2: a late abort changes nothing; w2 attaches and restarts it.
  svc->claim_move(id, "w2");
  svc->abort_move(id, "w1");
  EXPECT_TRUE(sink->named("remote:detached").empty());
  // Until w2 attaches, the claimed session is listed as an orphan of the window it is going to,
  // not of the one it left.
  EXPECT_EQ(call("remote:listLive", {})[0]["orphanOf"], "w2");
  // A claim takes the session out of the deadline's reach, so even an hour later there is nothing
  // to expire.
  EXPECT_EQ(svc->expire_moves(Clock::now() + std::chrono::hours(1)), 0u);
  EXPECT_EQ(call("remote:attach", {Json(id)}, "w2")["state"], "connecting");
  ASSERT_TRUE(eventually([&] { return script.count() == 2; }));
  // Generation 1 came from connecting, 2 from begin_move and 3 from attaching. Just 1 and 3 had a
  // driver run, which is why this is the second entry.
  EXPECT_EQ(script.started()[1].generation, 3u);
  EXPECT_EQ(script.started()[1].reason, "attach");
}

TEST_F(RemoteSession, AbortedAndExpiredMoves) {
  const std::string back = connect("r1");
  const std::string gone = connect("r1");
  ASSERT_TRUE(eventually([&] { return script.count() == 2; }));
  for (const auto& id : {back, gone}) {
    // update() takes any function on the state, so the sessions become connected here without a
    // live RDP handle.
    inner()->update(session(id), 1, [](St& st) { st.state = State::Connected; });
  }
  // Both deadlines are built from one instant, which lets the checks below hit them to the second.
  const auto start = Clock::now();
  ASSERT_TRUE(svc->begin_move(back, "w1", start + std::chrono::seconds(30)));
  ASSERT_TRUE(svc->begin_move(gone, "w1", start + std::chrono::seconds(30)));
  // RDP keeps its state and generation while moving.
  EXPECT_EQ(state_of(back), State::Connected);
  EXPECT_EQ(generation_of(back), 1u);

  // Aborting hands the session back to its old window and tells that window alone, by session id,
  // that it is detached.
  svc->abort_move(back, "w1");
  const auto detached = sink->named("remote:detached");
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].window, "w1");
  EXPECT_EQ(detached[0].args, std::vector<Json>{Json(back)});

  EXPECT_EQ(svc->expire_moves(start + std::chrono::seconds(29)), 0u);
  // A deadline is over once it is reached: 29 seconds expire nothing, 30 do. The result is 1
  // because the move of the other session was aborted before.
  EXPECT_EQ(svc->expire_moves(start + std::chrono::seconds(30)), 1u);
  const Json live = call("remote:listLive", {});
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["sessionId"], back);
  EXPECT_EQ(live[0]["owner"], "w1");
}

TEST_F(RemoteSession, PageReloadOrphansAndClosingTheWindowEndsEverything) {
  const std::string vnc = connect("v1");
  const std::string rdp = connect("r1");
  const std::string elsewhere = connect("v1", "w9");
  const std::string claimed = connect("r1", "w9");
  ASSERT_TRUE(eventually([&] { return script.count() == 4; }));
  // The session in "elsewhere" is left out and stays connecting; it is the one that must survive
  // to the end.
  for (const auto& id : {vnc, rdp, claimed}) {
    inner()->update(session(id), 1, [](St& st) { st.state = State::Connected; });
  }

  auto orphaned = svc->orphan_window("w1");
  // Both lists are sorted since the order of the returned ids is not part of what is checked.
  std::sort(orphaned.begin(), orphaned.end());
  auto want = std::vector<std::string>{vnc, rdp};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(orphaned, want);
  for (const Json& rec : call("remote:listLive", {})) {
    if (rec["sessionId"] == elsewhere || rec["sessionId"] == claimed) continue;
    EXPECT_TRUE(rec["owner"].is_null());
    EXPECT_EQ(rec["orphanOf"], "w1");
    // Orphaning stops the VNC run, so that session waits as "reconnecting", while RDP goes on as
    // "connected".
    EXPECT_EQ(rec["state"], rec["sessionId"] == vnc ? "reconnecting" : "connected");
  }
  // An orphaned window's acknowledgements count for nothing.
  {
    auto s = session(rdp);
    std::lock_guard lock(s->mu);
    // With 100 bytes sent, an acknowledgement of 50 would be valid. If acked stays 0, it was the
    // missing owner that stopped it and not the cap at sent.
    s->st.flow->sent = 100;
  }
  svc->ack("w1", rdp, 50);
  EXPECT_EQ(session(rdp)->st.flow->acked.load(), 0u);

  // w1 claimed w9's tab but has not attached it yet.
  ASSERT_TRUE(svc->begin_move(claimed, "w9", Clock::now() + std::chrono::seconds(30)));
  svc->claim_move(claimed, "w1");
  // Two orphans of w1 plus the session claimed for it make three: a window's sessions include
  // those it does not own at the moment, and closing the window ends them all.
  EXPECT_EQ(svc->ids_of_window("w1").size(), 3u);
  EXPECT_EQ(svc->close_window_sessions("w1", "window-closed"), 3u);
  const Json live = call("remote:listLive", {});
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["sessionId"], elsewhere);
}

}  // namespace
}  // namespace remotetest
