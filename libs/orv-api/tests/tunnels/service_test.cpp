// The tunnel channels over a real sshd: opening saved and temporary rules,
// reuse, closing, port checks, and the failures of each step.
#include "tunnels/fixture.hpp"

namespace {

using namespace tuntest;
using orv_core::Json;

class TunnelChannels : public TunnelFx {};
// The same fixture for its cases of a server or network that fails.
using TunnelChannelsFault = TunnelChannels;

TEST_F(TunnelChannels, ArgumentErrorsAndRefusedRequests) {
  start_tunnels({}, Json::array({rule("r1", "local", 0, Json{{"targetPort", 22}})}));
  EXPECT_EQ(*tcall("tunnels:list", {}), Json::array());

  for (std::vector<Json> args : {std::vector<Json>{}, std::vector<Json>{5}}) {
    auto bad = tcall("tunnels:open", args);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "bad_args");
    EXPECT_NE(bad.error().message.find("an open request (serverId, ruleId or rule)"), std::string::npos)
        << bad.error().message;
  }
  auto check = [&](Json request, std::string_view message) {
    Json answer = open(std::move(request));
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["code"], "invalid");
    EXPECT_EQ(answer["message"], message);
  };
  check(Json{{"serverId", "x"}}, "Server not found.");
  check(Json{{"serverId", "s"}}, "There is no tunnel rule to open.");
  check(Json{{"serverId", "s"}, {"ruleId", "nope"}, {"rule", rule("t", "local", 0, Json{{"targetPort", 22}})}},
        "The saved tunnel rule was not found.");

  EXPECT_EQ(*tcall("tunnels:close", {"tn-99"}), Json(nullptr));
  EXPECT_EQ(*tcall("tunnels:retry", {"tn-99"}), Json(nullptr));
  EXPECT_EQ(tcall("tunnels:close", {5}).error().code, "bad_args");
  for (Json port : {Json(-1), Json(80.5), Json("80")}) {
    auto bad = tcall("tunnels:checkPort", {"127.0.0.1", port});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("Argument 2 must be a number"), std::string::npos) << bad.error().message;
  }
  EXPECT_EQ(tcall("tunnels:checkPort", {"a b", 8080})->dump(), R"({"free":false,"reason":"invalid"})");
  EXPECT_FALSE(tunnels->call("main", "tunnels:other", orv_api::Args("tunnels:other", {})));
  EXPECT_TRUE(audit->named("tunnel.fail").empty());
}

TEST_F(TunnelChannels, SavedLocalRuleForwardsIsReusedAndCloses) {
  start_tunnels({}, Json::array());
  // The sshd itself is the target: its banner shows the path works.
  Json rules = Json::array({rule("r1", "local", 0, Json{{"bindHost", "LocalHost"}, {"targetHost", "127.0.0.1"},
                                                        {"targetPort", sshd->port()}})});
  update_server(Json{{"forwards", rules}});

  Json answer = open_rule("r1");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& info = answer["tunnel"];
  const std::string id = info["tunnelId"];
  EXPECT_EQ(id, "tn-1");
  EXPECT_EQ(info["ruleId"], "r1");
  EXPECT_EQ(info["origin"], "user");
  EXPECT_EQ(info["state"], "listening");
  EXPECT_EQ(info["boundHost"], "127.0.0.1");
  EXPECT_EQ(info["via"], Json::array());
  EXPECT_TRUE(info.contains("openedAt"));
  const std::uint16_t port = info["boundPort"];
  EXPECT_NE(port, 0);
  EXPECT_TRUE(banner_through(port));
  EXPECT_EQ(tunnel_audits("tunnel.open", id).size(), 1u);

  // Traffic shows in the statistics and the state.
  ASSERT_TRUE(test_support::eventually([&] {
    for (auto& e : sink->named("tunnels:stats")) {
      for (auto& row : e.args.at(0)) {
        if (row["tunnelId"] == id && row["totalConnections"] == 1 && row["bytesIn"].get<std::uint64_t>() > 0) return true;
      }
    }
    return false;
  }));

  // A second open of the same rule answers the running tunnel.
  Json again = open_rule("r1");
  EXPECT_EQ(again["ok"], true);
  EXPECT_EQ(again["tunnel"]["tunnelId"], id);
  EXPECT_EQ(tcall("tunnels:list", {})->size(), 1u);
  // A running tunnel is not retried.
  tcall("tunnels:retry", {id});
  EXPECT_EQ(state_of(id), "listening");

  EXPECT_EQ(*tcall("tunnels:close", {id}), Json(nullptr));
  EXPECT_EQ(state_of(id), "gone");
  EXPECT_EQ(state_events(id).back()["state"], "stopped");
  auto closed = tunnel_audits("tunnel.close", id);
  ASSERT_EQ(closed.size(), 1u);
  const Json& d = *closed[0].fields.detail;
  EXPECT_EQ(d["reason"], "user");
  EXPECT_EQ(d["connections"], 1);
  EXPECT_EQ(d["kind"], "local");
  EXPECT_EQ(d["bind"], "LocalHost:" + std::to_string(port));
  EXPECT_EQ(d["target"], "127.0.0.1:" + std::to_string(sshd->port()));
  EXPECT_FALSE(test_support::tcp_open(port));
  // The port is free again.
  EXPECT_EQ((*tcall("tunnels:checkPort", {"127.0.0.1", port}))["free"], true);
}

TEST_F(TunnelChannels, TemporaryRuleIsSilentUntilOpenAndPortInUseFailsFirst) {
  start_tunnels();
  Json temp = rule("t1", "dynamic", 0);
  Json answer = open(Json{{"serverId", "s"}, {"rule", temp}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string id = answer["tunnel"]["tunnelId"];
  EXPECT_FALSE(answer["tunnel"].contains("ruleId"));
  EXPECT_EQ(answer["tunnel"]["origin"], "temp");
  auto events = state_events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["state"], "listening");  // never "starting": it was not announced yet

  // SOCKS5 through the dynamic port to the sshd.
  Client socks(answer["tunnel"]["boundPort"].get<std::uint16_t>());
  ASSERT_TRUE(socks.connected());
  ASSERT_EQ(socks.socks_connect("127.0.0.1", sshd->port()), 0);
  EXPECT_NE(socks.read_until("SSH-2.0").find("SSH-2.0"), std::string::npos);

  // A port another program holds fails before any connection is made.
  const auto taken = answer["tunnel"]["boundPort"].get<std::uint16_t>();
  const auto connects = audit->named("ssh.connect").size();
  Json busy = open(Json{{"serverId", "s"}, {"rule", rule("t2", "local", taken, Json{{"targetPort", 22}})}});
  EXPECT_EQ(busy["ok"], false);
  EXPECT_EQ(busy["code"], "portInUse");
  EXPECT_GT(busy["suggestPort"].get<int>(), taken);
  EXPECT_EQ(audit->named("ssh.connect").size(), connects);
  EXPECT_EQ(tcall("tunnels:list", {})->size(), 1u);
  EXPECT_EQ((*tcall("tunnels:checkPort", {"localhost", taken}))["reason"], "inUse");
}

// A SOCKS client may send its request, and data, before the method choice
// has come, or trickle the handshake in byte by byte.
TEST_F(TunnelChannels, SocksHandshakeSentAheadOrByteByByte) {
  start_tunnels();
  Echo echo;
  Json answer = open(Json{{"serverId", "s"}, {"rule", rule("d", "dynamic", 0)}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const auto port = answer["tunnel"]["boundPort"].get<std::uint16_t>();
  const auto request = [](std::uint16_t to) {
    std::string r("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    r.push_back(char(to >> 8));
    r.push_back(char(to & 0xff));
    return r;
  };
  const std::string greeting("\x05\x01\x00", 3);
  const std::string choice("\x05\x00", 2);
  const std::string success("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  {
    Client c(port);
    ASSERT_TRUE(c.send(greeting + request(echo.port()) + "ahead\n"));
    EXPECT_EQ(c.read_n(12), choice + success);
    EXPECT_EQ(c.read_until("ahead\n"), "ahead\n");
  }
  {
    // The choice and a failure, for a target nobody listens on.
    Client c(port);
    ASSERT_TRUE(c.send(greeting + request(test_support::free_port())));
    const std::string reply = c.read_n(12);
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(reply.substr(0, 3), choice + '\x05');
    EXPECT_NE(reply[3], '\x00');
    EXPECT_EQ(c.read_until("never"), "");
  }
  {
    Client c(port);
    const auto trickle = [&](const std::string& bytes) {
      for (char b : bytes) {
        ASSERT_TRUE(c.send(std::string(1, b)));
        std::this_thread::sleep_for(5ms);
      }
    };
    trickle(greeting);
    EXPECT_EQ(c.read_n(2), choice);  // before any of the request is sent
    trickle(request(echo.port()));
    EXPECT_EQ(c.read_n(10), success);
    ASSERT_TRUE(c.send("after\n"));
    EXPECT_EQ(c.read_until("after\n"), "after\n");
  }
}

TEST_F(TunnelChannelsFault, AServerThatWentAwayFailsTheOpenAndLeavesNothing) {
  start_tunnels();
  sshd->stop();
  Json answer = open(Json{{"serverId", "s"}, {"rule", rule("t", "local", 0, Json{{"targetPort", 22}})}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["code"], "connect");
  EXPECT_EQ(*tcall("tunnels:list", {}), Json::array());
  auto fails = audit->named("tunnel.fail");
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ((*fails[0].fields.detail)["reason"], "connect");
  EXPECT_TRUE(sink->named("tunnels:state").empty());
  // The first attempt is never retried.
  EXPECT_TRUE(recorded_waits().empty());
}

TEST_F(TunnelChannels, ThroughTheApi) {
  start_tunnels();
  // The API's own service answers the channels.
  auto listed = api->call_from("main", "tunnels:list", {});
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, Json::array());
  auto port = api->call_from("main", "tunnels:checkPort", {"a b", 8080});
  ASSERT_TRUE(port);
  EXPECT_EQ(port->dump(), R"({"free":false,"reason":"invalid"})");
}

}  // namespace
