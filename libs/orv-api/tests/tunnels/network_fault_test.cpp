// Tunnels whose SSH connection runs through a relay in front of the real sshd
// that cuts, refuses or stalls: the tunnel goes to "reconnecting" with the
// loss in words, its forwarded connections end, and it carries traffic again
// once the network lets connections through.
#include "tunnels/fixture.hpp"

#include "test_support/fault_relay.hpp"

namespace {

using namespace tuntest;
using orv_core::Json;

class TunnelFault : public TunnelFx {
 protected:
  // Server "s" is reached through the relay; `terminal` settings of the
  // server (its keep-alives) when given.
  void start_relayed(Json forwards, Json terminal = Json()) {
    start_tunnels({}, std::move(forwards));
    relay = std::make_unique<test_support::FaultRelay>(sshd->port());
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", relay->port(), sshd->host_key_blob()));
    Json changes{{"port", relay->port()}};
    if (!terminal.is_null()) changes["terminal"] = std::move(terminal);
    update_server(changes);
  }
  void TearDown() override {
    if (relay) {
      relay->stall(false);
      relay->refuse(false);
    }
    TunnelFx::TearDown();
    relay.reset();
  }
  std::uint16_t bound_port(const std::string& id) {
    auto t = tunnel(id);
    return t ? t->live.lock()->bound_port.value_or(0) : 0;
  }
  std::string error_message(const std::string& id) {
    auto t = tunnel(id);
    if (!t) return {};
    auto live = t->live.lock();
    return live->error ? live->error->message : std::string();
  }
  // Whether a "tunnels:state" event reported the state with that message.
  bool announced(const std::string& id, std::string_view state, const std::string& message) {
    for (auto& e : state_events(id)) {
      if (e["state"] == std::string(state) && e.contains("error") && e["error"]["message"] == message) return true;
    }
    return false;
  }
  // One line echoed through a local forward's port.
  static bool echoes(std::uint16_t port, const std::string& line) {
    Client c(port);
    return c.connected() && c.send(line) && c.read_until(line) == line;
  }

  std::unique_ptr<test_support::FaultRelay> relay;
};

TEST_F(TunnelFault, ACutLocalForwardEndsItsConnectionsAndComesBack) {
  Echo target;
  start_relayed(Json::array({rule("l", "local", 0, Json{{"targetPort", target.port()}})}));
  const Json answer = open_rule("l");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string id = answer["tunnel"]["tunnelId"].get<std::string>();
  const std::uint16_t port = bound_port(id);

  Client open_conn(port);
  ASSERT_TRUE(open_conn.send("before\n"));
  ASSERT_EQ(open_conn.read_until("before\n"), "before\n");
  // Held at the first wait, so that the lost state can be looked at.
  hold_waits = true;
  relay->cut();
  ASSERT_TRUE(reaches(id, "reconnecting"));
  // Said as a loss: a reset, or a close by the far end, as the cut looks.
  const std::string lost = error_message(id);
  EXPECT_TRUE(lost == orv_i18n::Msg("be.ssh.session.lostReset").render_in("en") ||
              lost == orv_i18n::Msg("be.ssh.session.lostClosed").render_in("en"))
      << lost;
  EXPECT_EQ(error_code(id), "connect");
  EXPECT_TRUE(announced(id, "reconnecting", lost));
  // The forwarded connection went with the SSH connection under it.
  EXPECT_TRUE(open_conn.ended());
  EXPECT_TRUE(test_support::tcp_open(port));

  hold_waits = false;
  ASSERT_TRUE(reaches(id, "listening"));
  EXPECT_FALSE(error_code(id));
  EXPECT_TRUE(echoes(port, "after\n"));
  EXPECT_EQ(tunnel_audits("tunnel.open", id).size(), 1u);
  EXPECT_TRUE(tunnel_audits("tunnel.fail", id).empty());
}

// While the network refuses, every attempt fails and the tunnel keeps
// reconnecting with its back-off; SOCKS clients are turned away meanwhile.
TEST_F(TunnelFault, ASocksTunnelWaitsOutARefusingNetwork) {
  Echo target;
  start_relayed(Json::array({rule("d", "dynamic", 0)}));
  const Json answer = open_rule("d");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string id = answer["tunnel"]["tunnelId"].get<std::string>();
  const std::uint16_t port = bound_port(id);
  Client open_conn(port);
  ASSERT_EQ(open_conn.socks_connect("127.0.0.1", target.port()), 0);
  ASSERT_TRUE(open_conn.send("via-socks\n"));
  EXPECT_EQ(open_conn.read_until("via-socks\n"), "via-socks\n");

  relay->refuse(true);
  relay->cut();
  ASSERT_TRUE(reaches(id, "reconnecting"));
  EXPECT_TRUE(open_conn.ended());
  const int refused_from = relay->connections();
  ASSERT_TRUE(test_support::eventually([&] { return recorded_waits().size() >= 3; }, 60s));
  EXPECT_EQ(state_of(id), "reconnecting");
  EXPECT_EQ(error_code(id), "connect");
  {
    Client c(port);
    EXPECT_NE(c.socks_connect("127.0.0.1", target.port()), 0);
  }
  EXPECT_TRUE(tunnel_audits("tunnel.fail", id).empty());

  relay->refuse(false);
  ASSERT_TRUE(reaches(id, "listening"));
  EXPECT_GT(relay->connections(), refused_from);
  Client c(port);
  ASSERT_EQ(c.socks_connect("127.0.0.1", target.port()), 0);
  ASSERT_TRUE(c.send("again\n"));
  EXPECT_EQ(c.read_until("again\n"), "again\n");
}

// A network that stops moving bytes with the sockets open: the connection's
// keep-alives declare it lost, and the tunnel comes back when bytes move.
TEST_F(TunnelFault, AStalledTunnelIsLostByKeepAlivesAndComesBack) {
  Echo target;
  start_relayed(Json::array({rule("l", "local", 0, Json{{"targetPort", target.port()}})}),
                Json{{"keepaliveSec", 1}, {"keepaliveCountMax", 1}});
  const Json answer = open_rule("l");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string id = answer["tunnel"]["tunnelId"].get<std::string>();
  const std::uint16_t port = bound_port(id);
  ASSERT_TRUE(echoes(port, "before\n"));

  hold_waits = true;
  relay->stall(true);
  ASSERT_TRUE(reaches(id, "reconnecting", 15s));
  EXPECT_EQ(error_message(id), orv_i18n::Msg("be.ssh.session.lostTimeout").render_in("en"));

  relay->stall(false);
  hold_waits = false;
  ASSERT_TRUE(reaches(id, "listening"));
  EXPECT_TRUE(echoes(port, "after\n"));
}

}  // namespace
