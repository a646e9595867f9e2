// The "remote:" channels over a scripted driver seam.
#include <algorithm>
#include <regex>

#include "remote/service_fixture.hpp"

namespace remotetest {
namespace {

using RemoteService = RemoteFixture;

// The expected text is searched for as a part of the error message. "s1" is in the catalogue but
// has no desktop protocol, and it gets the same answer as the unknown "nope".
TEST_F(RemoteService, ConnectRefusesBadRequestsAndNonDesktopServers) {
  struct Case {
    std::vector<Json> args;
    std::string want;
  } cases[] = {
      {{}, "an object"},
      {{Json("v1")}, "an object"},
      {{Json::object()}, "an object with serverId"},
      {{Json{{"serverId", 5}}}, "an object with serverId"},
      {{Json{{"serverId", "s1"}}}, "Server not found."},
      {{Json{{"serverId", "nope"}}}, "Server not found."},
  };
  for (const auto& c : cases) {
    auto r = call_raw("remote:connect", c.args);
    ASSERT_FALSE(r) << c.args.size();
    EXPECT_NE(r.error().message.find(c.want), std::string::npos) << r.error().message;
  }
  // A refused request leaves nothing behind: no generation reached the driver and no session is
  // listed.
  EXPECT_EQ(script.count(), 0u);
  EXPECT_EQ(call("remote:listLive", {}), Json::array());
}

TEST_F(RemoteService, ConnectRegistersTheSessionAndStartsItsFirstGeneration) {
  // "old" is not a live session and "yes" is not a boolean, yet neither makes the request fail.
  const Json out = call("remote:connect", {Json{{"serverId", "v1"}, {"duplicateOf", "old"}, {"skipVault", "yes"}}});
  const std::string id = out["sessionId"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  // Index 12 is the thirteenth hex digit, the version digit of a UUID written without hyphens; 4
  // marks a random one.
  EXPECT_EQ(id[12], '4');
  // Compares the whole object, so an additional field in the reply fails the test too.
  EXPECT_EQ(out["state"], Json::parse(R"({"sessionId":")" + id +
                                      R"(","serverId":"v1","protocol":"vnc","state":"connecting"})"));
  // The driver runs as a coroutine on another thread, so connect can return before the script has
  // recorded it.
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  EXPECT_EQ(script.started()[0].generation, 1u);
  EXPECT_EQ(script.started()[0].reason, "connect");
  EXPECT_TRUE(*script.started()[0].bridge);  // VNC gets the bridge end

  const Json live = call("remote:listLive", {});
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["owner"], "w1");
  EXPECT_TRUE(live[0]["orphanOf"].is_null());
  EXPECT_EQ(live[0]["title"], "Desk");
  EXPECT_EQ(live[0]["duplicateOf"], "old");
  EXPECT_FALSE(live[0].contains("code"));

  // A second connect to the same server is another session.
  const std::string other = connect("v1");
  EXPECT_NE(other, id);
  const Json both = call("remote:listLive", {});
  ASSERT_EQ(both.size(), 2u);
  // The list is ordered by session id, not by the time of connecting.
  EXPECT_LT(both[0]["sessionId"].get<std::string>(), both[1]["sessionId"].get<std::string>());
}

TEST_F(RemoteService, ViaNameNamesTheJumpServer) {
  const std::string id = connect("v2");
  // The catalogue entry of "v2" holds only the via server's id, "s1"; the name "web" is looked up
  // from that server's own entry.
  EXPECT_EQ(call("remote:listLive", {})[0]["viaName"], "web");
  EXPECT_EQ(inner()->via_json(*session(id)), Json::parse(R"({"id":"s1","name":"web"})"));
}

TEST_F(RemoteService, PolicyRefusalLeavesAFailedSessionWithoutDriver) {
  refuse = "vnc";
  // A policy refusal is not an error reply: connect still returns a session, already failed and
  // carrying the gate's code and message.
  const Json out = call("remote:connect", {Json{{"serverId", "v1"}}});
  EXPECT_EQ(out["state"]["state"], "failed");
  EXPECT_EQ(out["state"]["code"], "policy");
  EXPECT_EQ(out["state"]["message"], "Admin policy does not allow VNC connections.");
  const auto blocked = audit->named("remote.blocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].level, orv_core::audit::Level::Warn);
  EXPECT_EQ((*blocked[0].fields.detail)["rule"], "allowVnc");
  EXPECT_EQ((*blocked[0].fields.detail)["server"]["id"], "v1");
  EXPECT_EQ(script.count(), 0u);
  // The failed session stays listed, so its owner can still see why it failed, until it is closed
  // explicitly.
  EXPECT_EQ(call("remote:listLive", {}).size(), 1u);
  call("remote:close", {out["sessionId"]});
  EXPECT_EQ(call("remote:listLive", {}), Json::array());
}

TEST_F(RemoteService, AttachFollowsOwnership) {
  const std::string id = connect("v1");
  // An unknown id yields null, whereas a known session of another window yields an error.
  EXPECT_TRUE(call("remote:attach", {Json("unknown")}).is_null());

  auto r = call_raw("remote:attach", {Json(id)}, "w2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "This session does not belong to this window.");

  // After a reload of w1 the session waits for w1 alone.
  EXPECT_EQ(svc->orphan_window("w1"), std::vector<std::string>{id});
  EXPECT_FALSE(call_raw("remote:attach", {Json(id)}, "w2"));
  // Attaching from the window it waits for makes that window the owner again.
  EXPECT_EQ(call("remote:attach", {Json(id)}, "w1")["sessionId"], id);
  EXPECT_EQ(call("remote:listLive", {})[0]["owner"], "w1");
}

TEST_F(RemoteService, AskPasswordRestartsOnlyOutsideConnecting) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  {
    // The block releases the lock before attach runs, which clears the password in this same
    // state.
    auto s = session(id);
    std::lock_guard lock(s->mu);
    s->st.password = orv_vault::SecretString("remembered");
  }
  call("remote:attach", {Json(id), Json{{"askPassword", true}}});
  // While generation 1 is still connecting, askPassword only forgets the remembered password; the
  // running generation goes on and the number stays 1.
  EXPECT_EQ(generation_of(id), 1u);
  {
    auto s = session(id);
    std::lock_guard lock(s->mu);
    EXPECT_FALSE(s->st.password);
  }

  // Moves the session out of connecting, so that the same request now has to start generation 2.
  ASSERT_TRUE(connected(id, 1));
  const Json out = call("remote:attach", {Json(id), Json{{"askPassword", true}}});
  EXPECT_EQ(out["state"], "connecting");
  EXPECT_FALSE(out.contains("message"));
  ASSERT_TRUE(eventually([&] { return script.count() == 2; }));
  const auto gens = script.started();
  EXPECT_EQ(gens[1].generation, 2u);
  EXPECT_EQ(gens[1].reason, "attach");
  // The new driver started only after the aborted one had ended.
  EXPECT_TRUE(gens[0].ended->load());
}

TEST_F(RemoteService, AttachRestartsAClosedRdpSessionButNotAClosedVncOne) {
  const std::string rdp = connect("r1");
  const std::string vnc = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 2; }));
  for (const auto& id : {rdp, vnc}) {
    // Setting the state through update leaves the session registered, so attach can still find it;
    // remote:close would have removed it. The 1 must match the session's current generation.
    inner()->update(session(id), 1, Inner::to(State::Closed));
    call("remote:attach", {Json(id)});
  }
  EXPECT_EQ(generation_of(rdp), 2u);
  // The number rises with each restart, so an unchanged 1 together with Closed shows that attach
  // left the VNC session as it was.
  EXPECT_EQ(generation_of(vnc), 1u);
  EXPECT_EQ(state_of(vnc), State::Closed);
}

TEST_F(RemoteService, ReportClipboardAuditsOnlyTheOwnersReports) {
  const std::string id = connect("v1");
  auto bad = call_raw("remote:reportClipboard", {Json(id), Json("both"), Json(3)});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("'in' or 'out'"), std::string::npos);
  // Arguments are counted from zero in the message: the id is 0, the direction 1 and the byte
  // count 2.
  EXPECT_NE(bad.error().message.find('2'), std::string::npos);  // names argument 2

  // Byte counts are brought into range rather than refused: negative becomes 0, the top is 10^12,
  // and a fraction is cut off, so 12.9 gives 12.
  struct Case {
    double bytes;
    std::uint64_t want;
  } cases[] = {{-5, 0}, {2e12, 1'000'000'000'000}, {12.9, 12}};
  for (const auto& c : cases) call("remote:reportClipboard", {Json(id), Json("in"), Json(c.bytes)});
  // A report from a window that is not the owner, or for an unknown id, succeeds without writing a
  // record. That is why five valid reports leave three records.
  call("remote:reportClipboard", {Json(id), Json("out"), Json(7)}, "w2");
  call("remote:reportClipboard", {Json("unknown"), Json("out"), Json(7)});

  const auto records = audit->named("remote.clipboard");
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*records[i].fields.detail)["bytes"], cases[i].want);
    EXPECT_EQ((*records[i].fields.detail)["direction"], "in");
    EXPECT_EQ(records[i].fields.conn_id, id);
  }
}

TEST_F(RemoteService, CloseIsSilentForUnknownIdsAndTellsTheOwnerOnce) {
  const std::string id = connect("v1");
  EXPECT_TRUE(call("remote:close", {Json("unknown")}).is_null());
  EXPECT_TRUE(call("remote:close", {Json(id)}).is_null());
  // The second close finds the id already gone and answers like the unknown one, so the count
  // below stays at one "closed" push.
  EXPECT_TRUE(call("remote:close", {Json(id)}).is_null());
  const auto states = states_to("w1");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["state"], "closed");
  EXPECT_EQ(std::count_if(states.begin(), states.end(), [](const Json& p) { return p["state"] == "closed"; }), 1);
}

TEST_F(RemoteService, TheFacadeRoutesChannelsAndStreamCommands) {
  // These calls go through the Api's own remote service. The fixture's svc is a separate object
  // that was never handed to the Api, so neither it nor its scripted drivers take part.
  auto listed = api->call_from("w1", "remote:listLive", {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, Json::array());
  auto opened = api->call_from("w1", "remote:connect", {Json{{"serverId", "r1"}}});
  ASSERT_TRUE(opened);
  const std::string id = (*opened)["sessionId"].get<std::string>();
  EXPECT_EQ(api->remote()->ids_of_window("w1"), std::vector<std::string>{id});

  EXPECT_EQ(api->remote_stream("w1", "nope", [](std::string_view) { return true; }).error().message,
            "Session not found.");
  // Ownership is checked before the connection: the session is not connected here either, but a
  // foreign window learns only that it is not the owner.
  EXPECT_EQ(api->remote_send("w2", id, "x").error().message, "This session does not belong to this window.");
  EXPECT_EQ(api->remote_send("w1", id, "x").error().message, "The session is not connected.");
  // A closed window ends its sessions through the window bookkeeping.
  api->on_window_gone("w1", "window-closed");
  EXPECT_EQ(*api->call_from("w1", "remote:listLive", {}), Json::array());
}

}  // namespace
}  // namespace remotetest
