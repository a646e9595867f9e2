// Tunnels against sshd configurations that forbid or limit forwarding.
#include "tunnels/fixture.hpp"

namespace {

using namespace tuntest;
using orv_core::Json;

class TunnelSshd : public TunnelFx {
 protected:
  test_support::SshdOptions with(std::vector<std::string> lines) {
    test_support::SshdOptions o;
    o.extra = std::move(lines);
    return o;
  }
  Json open_temp(Json r) { return open(Json{{"serverId", "s"}, {"rule", std::move(r)}}); }
};

// Each AllowTcpForwarding value against a local and a remote forward.
struct ForwardingRow {
  const char* value;
  bool local;
  bool remote;
  // Named by its value, so test names stay the same from run to run.
  friend void PrintTo(const ForwardingRow& row, std::ostream* out) { *out << row.value; }
};

// Each row gets a fixture of its own, so `start_tunnels` runs against a fresh server for each
// value.
class TunnelAllowTcpForwarding : public TunnelSshd, public ::testing::WithParamInterface<ForwardingRow> {};

TEST_P(TunnelAllowTcpForwarding, GatesLocalAndRemoteForwards) {
  const ForwardingRow row = GetParam();
  start_tunnels(with({std::string("AllowTcpForwarding ") + row.value}));
  Echo echo;

  Json local = open_temp(rule("l", "local", 0, Json{{"targetHost", "127.0.0.1"}, {"targetPort", echo.port()}}));
  // Opening a local rule succeeds in all four rows, even with "no": the port is bound on the
  // client's side, and the server refuses only once a connection asks for a channel.
  ASSERT_EQ(local["ok"], true) << local.dump();
  const std::string lid = local["tunnel"]["tunnelId"];
  {
    Client c(local["tunnel"]["boundPort"].get<std::uint16_t>());
    ASSERT_TRUE(c.connected());
    c.send("hi\n");
    // Comparing the two booleans covers both outcomes: for "local" and "yes" the echo must come
    // back, for "no" and "remote" the read must end without it.
    EXPECT_EQ(c.read_until("hi\n") == "hi\n", row.local);
  }
  if (row.local) {
    EXPECT_FALSE(error_code(lid));
  } else {
    // Polled, because the client can see its connection end before the tunnel has recorded the
    // error.
    EXPECT_TRUE(test_support::eventually([&] { return error_code(lid) == "prohibited"; }));
    EXPECT_EQ(tunnel(lid)->live.lock()->error->message,
              "This server does not allow port forwarding. Check AllowTcpForwarding and PermitOpen.");
  }

  // A remote rule asks the server to open the port, so a refusal here fails the open itself
  // instead of waiting for the first connection.
  Json remote = open_temp(rule("r", "remote", 0, Json{{"targetHost", "127.0.0.1"}, {"targetPort", echo.port()}}));
  if (row.remote) {
    ASSERT_EQ(remote["ok"], true) << remote.dump();
    Client c(remote["tunnel"]["boundPort"].get<std::uint16_t>());
    c.send("yo\n");
    EXPECT_EQ(c.read_until("yo\n"), "yo\n");
  } else {
    EXPECT_EQ(remote["ok"], false);
    EXPECT_EQ(remote["code"], "remoteDenied");
    EXPECT_EQ(remote["message"],
              "The server refused to open this port. Check AllowTcpForwarding, PermitListen, and whether the port "
              "is already in use.");
  }
}

// The four values cover each combination of local and remote permission. The value is also the
// test's name suffix, so a new row needs a value made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Values, TunnelAllowTcpForwarding,
                         ::testing::Values(ForwardingRow{"no", false, false}, ForwardingRow{"local", true, false},
                                           ForwardingRow{"remote", false, true}, ForwardingRow{"yes", true, true}),
                         [](const ::testing::TestParamInfo<ForwardingRow>& p) { return std::string(p.param.value); });

// One dynamic tunnel meets a permitted and a forbidden target, which shows that a prohibited
// target marks the tunnel with an error but does not stop it.
TEST_F(TunnelSshd, PermitOpenProhibitsOnceAndALaterSuccessClears) {
  Echo allowed;
  Echo denied;
  start_tunnels(with({"PermitOpen 127.0.0.1:" + std::to_string(allowed.port())}));
  Json answer = open_temp(rule("d", "dynamic", 0));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string id = answer["tunnel"]["tunnelId"];
  const auto port = answer["tunnel"]["boundPort"].get<std::uint16_t>();
  for (int i = 0; i < 2; ++i) {
    Client c(port);
    // Reply 2 is SOCKS5 for a connection the rules do not allow. Two clients get it, yet the audit
    // below holds a single failure, so repeated refusals are not logged again.
    EXPECT_EQ(c.socks_connect("127.0.0.1", denied.port()), 2);
  }
  EXPECT_EQ(error_code(id), "prohibited");
  EXPECT_EQ(tunnel_audits("tunnel.fail", id).size(), 1u);
  // Counted before the successful connection, so the wait below can tell a newly sent state event
  // from those the refusals caused.
  const auto events = state_events(id).size();

  Client ok(port);
  ASSERT_EQ(ok.socks_connect("127.0.0.1", allowed.port()), 0);
  ok.send("x\n");
  EXPECT_EQ(ok.read_until("x\n"), "x\n");
  // The relay carries bytes before the listener hears the open succeeded.
  EXPECT_TRUE(test_support::eventually([&] { return !error_code(id) && state_events(id).size() > events; }));
  const std::string state = state_of(id);
  EXPECT_TRUE(state == "listening" || state == "forwarding") << state;  // the next tick counts the open connection
}

TEST_F(TunnelSshd, PermitListenRefusesOtherPorts) {
  const std::uint16_t permitted = test_support::free_port();
  start_tunnels(with({"PermitListen localhost:" + std::to_string(permitted)}));
  // Nothing connects through these tunnels, so target port 9 needs no listener: only the server's
  // decision about the listening port is tested.
  Json refused = open_temp(rule("r", "remote", test_support::free_port(), Json{{"targetPort", 9}}));
  EXPECT_EQ(refused["code"], "remoteDenied");
  Json granted = open_temp(rule("r", "remote", permitted, Json{{"targetPort", 9}}));
  EXPECT_EQ(granted["ok"], true) << granted.dump();
  EXPECT_EQ(granted["tunnel"]["boundPort"], permitted);
}

TEST_F(TunnelSshd, GatewayPortsBindsAllAddresses) {
  // With "clientspecified" sshd honours the bind address the client asks for; by default it would
  // keep remote forwards on loopback.
  start_tunnels(with({"GatewayPorts clientspecified"}));
  Echo echo;
  Json answer = open_temp(
      rule("g", "remote", 0, Json{{"bindHost", "0.0.0.0"}, {"targetHost", "127.0.0.1"}, {"targetPort", echo.port()}}));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["tunnel"]["boundHost"], "0.0.0.0");
  Client c(answer["tunnel"]["boundPort"].get<std::uint16_t>());
  c.send("all\n");
  EXPECT_EQ(c.read_until("all\n"), "all\n");
}

// The server accepts the client before it asks the tunnel for a channel. That is why `connected()`
// holds although nothing listens on the target, and the failure shows only as an end of the
// stream.
TEST_F(TunnelSshd, ADownRemoteTargetIsRefusedAndNotCounted) {
  start_tunnels();
  const std::uint16_t down = test_support::free_port();
  Json answer = open_temp(rule("r", "remote", 0, Json{{"targetHost", "127.0.0.1"}, {"targetPort", down}}));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string id = answer["tunnel"]["tunnelId"];
  Client c(answer["tunnel"]["boundPort"].get<std::uint16_t>());
  ASSERT_TRUE(c.connected());
  // The server side's client sees the channel fail: its connection ends.
  EXPECT_EQ(c.read_until("never"), "");
  // The total stays at 0 because a connection whose target could not be reached is not counted as
  // forwarded.
  EXPECT_EQ(tunnel(id)->counters->snapshot().total, 0u);
}

}  // namespace
