// Tunnel supervision over a real sshd: back-off, reconnection, the end of
// the retries, remote ports across reconnections, shutdown and the policy
// re-check of the ticker.
#include "tunnels/fixture.hpp"

namespace {

using namespace tuntest;
using orv_core::Json;

// Listens on one port of both loopback addresses, as the server's side of a
// lost connection does until it notices the loss.
class PortHolder {
 public:
  // Frees the port even when a failed assertion leaves the test early.
  ~PortHolder() { release(); }
  // Binds what is not bound yet; true once both addresses are held.
  bool hold(std::uint16_t port) {
    // An address already held is left alone, so the method can be polled: if IPv4 was bound on the
    // first call and IPv6 was busy, the second call tries IPv6 only.
    if (v4_ < 0) v4_ = bound(AF_INET, port);
    if (v6_ < 0) v6_ = bound(AF_INET6, port);
    return v4_ >= 0 && v6_ >= 0;
  }
  // Works after a partial hold and when called twice, since each descriptor is reset to -1 after
  // its close.
  void release() {
    for (int* fd : {&v4_, &v6_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  // Returns a listening descriptor that the caller must close, or -1 with nothing left open.
  static int bound(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Large enough for either address family; `size` carries the length of the one filled in,
    // which `bind` needs.
    sockaddr_storage at{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&at);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *a;
    } else {
      // Keeps this socket to IPv6, so the IPv4 address is left to the other descriptor.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* a = reinterpret_cast<sockaddr_in6*>(&at);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      a->sin6_addr = in6addr_loopback;
      size = sizeof *a;
    }
    // The port must listen as well as be bound, to act like a server side that still has it open.
    // If `bind` fails, `listen` is not tried.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // A value of -1 means that address is not held.
  int v4_ = -1;
  int v6_ = -1;
};

class TunnelSupervisor : public TunnelFx {
 protected:
  // Opens a temporary rule; its tunnel id, or empty.
  std::string open_temp(Json r) {
    // A helper that returns a value cannot use ASSERT, so a failed open is recorded here and gives
    // an empty id, which callers check before they go on.
    Json answer = open(Json{{"serverId", "s"}, {"rule", std::move(r)}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["ok"] == true ? answer["tunnel"]["tunnelId"].get<std::string>() : std::string();
  }
  // Gives 0 both for an unknown tunnel and for one without a bound port, so a test that needs a
  // real port must compare it with 0.
  std::uint16_t bound_port(const std::string& id) {
    auto t = tunnel(id);
    return t ? t->live.lock()->bound_port.value_or(0) : 0;
  }
};
// The same fixture for its cases of a server or network that fails.
using TunnelSupervisorFault = TunnelSupervisor;

// Follows one tunnel through a full back-off, a recovery on another server port, a second loss and
// a close during the wait. The local port must stay the same until that close.
TEST_F(TunnelSupervisorFault, BacksOffWithTheTableAndStartsAgainAfterASuccess) {
  start_tunnels();
  const std::string id = open_temp(rule("t", "local", 0, Json{{"targetHost", "127.0.0.1"}, {"targetPort", 9}}));
  ASSERT_FALSE(id.empty());
  const std::uint16_t port = bound_port(id);

  sshd->stop();
  // Seven waits are the whole table plus one repeat of its last value. They add up to 168 s while
  // the limit is 60 s, so the test relies on the fixture recording waits without sleeping them
  // out.
  ASSERT_TRUE(test_support::eventually([&] { return recorded_waits().size() >= 7; }, 60s));
  // Stops the supervisor in its wait, so the state, the error and the port can be checked without
  // another attempt running in between.
  hold_waits = true;
  auto seen = recorded_waits();
  // More than seven waits may have been recorded before the hold took effect, so the list is cut
  // to the part under test.
  seen.resize(7);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 5, 10, 30, 60, 60}));
  EXPECT_EQ(state_of(id), "reconnecting");
  EXPECT_EQ(error_code(id), "connect");
  // The local port stays bound while the connection is away.
  EXPECT_TRUE(test_support::tcp_open(port));

  // The server comes back elsewhere; the next attempt reaches it.
  ASSERT_TRUE(sshd->start()) << sshd->log();
  // The key is trusted under the new port before the server record points there. In the other
  // order an attempt could reach the new port while its key is still unknown.
  ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
  update_server(Json{{"port", sshd->port()}});
  {
    // The supervisor's thread adds to the same list, so it is cleared under its mutex.
    std::lock_guard lock(waits_mu);
    waits.clear();
  }
  hold_waits = false;
  ASSERT_TRUE(reaches(id, "listening"));
  EXPECT_FALSE(error_code(id));
  EXPECT_EQ(bound_port(id), port);
  // A reconnection continues the same tunnel, so the audit still holds just the one open.
  EXPECT_EQ(tunnel_audits("tunnel.open", id).size(), 1u);

  // Lost again: the first wait is 1 s once more.
  {
    std::lock_guard lock(waits_mu);
    waits.clear();
  }
  // Set before the connection is dropped, so the supervisor stays in its first wait and the close
  // below surely falls within the back-off.
  hold_waits = true;
  drop_connection(id);
  ASSERT_TRUE(test_support::eventually([&] { return !recorded_waits().empty(); }));
  EXPECT_EQ(recorded_waits().front(), 1);

  // A close during the back-off ends the wait at once.
  EXPECT_EQ(*tcall("tunnels:close", {id}), Json(nullptr));
  EXPECT_EQ(state_of(id), "gone");
  EXPECT_EQ(tunnel_audits("tunnel.close", id).size(), 1u);
  EXPECT_FALSE(test_support::tcp_open(port));
}

// With reconnection off, a loss ends the tunnel instead of starting a back-off: no wait is
// recorded and the port is given up, but the entry stays so that it can be retried.
TEST_F(TunnelSupervisor, ReconnectOffLeavesAnErrorAndFreesThePort) {
  start_tunnels();
  apitest::write_file(data.path() / "settings.json", R"({"tunnels":{"reconnect":false}})");
  const std::string id = open_temp(rule("t", "dynamic", 0));
  ASSERT_FALSE(id.empty());
  const std::uint16_t port = bound_port(id);
  drop_connection(id);
  ASSERT_TRUE(reaches(id, "error"));
  EXPECT_EQ(error_code(id), "connect");
  // The error state alone does not show that the tunnel's work has ended, so the port is checked
  // only after `done` is set.
  EXPECT_TRUE(test_support::eventually([&] { return tunnel(id)->done.get(); }));
  EXPECT_FALSE(test_support::tcp_open(port));
  EXPECT_TRUE(recorded_waits().empty());
  auto fails = tunnel_audits("tunnel.fail", id);
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ((*fails[0].fields.detail)["reason"], "connect");

  // Still listed until closed; a retry brings it back.
  EXPECT_EQ(tcall("tunnels:list", {})->size(), 1u);
  // Turned on before the retry, which brings back the same tunnel id. The port is only checked to
  // be nonzero, as the rule asked for port 0.
  apitest::write_file(data.path() / "settings.json", R"({"tunnels":{"reconnect":true}})");
  tcall("tunnels:retry", {id});
  ASSERT_TRUE(reaches(id, "listening"));
  EXPECT_NE(bound_port(id), 0);
  tcall("tunnels:close", {id});
  EXPECT_EQ(state_of(id), "gone");
}

// The server picks the port at the first open. The reconnection must ask for that number and not
// for 0 again, or users of the port would lose it.
TEST_F(TunnelSupervisor, RemotePortZeroIsKeptAcrossAReconnection) {
  start_tunnels();
  Echo echo;
  const std::string id =
      open_temp(rule("t", "remote", 0, Json{{"targetHost", "127.0.0.1"}, {"targetPort", echo.port()}}));
  ASSERT_FALSE(id.empty());
  const std::uint16_t port = bound_port(id);
  ASSERT_NE(port, 0);
  // The rule names no bind host, so this is the default for a remote forward.
  EXPECT_EQ(tunnel(id)->live.lock()->bound_host, "localhost");
  // Returns a bool and asserts nothing, so it can be checked once or polled until the forward
  // works again.
  auto round_trip = [&] {
    Client c(port);
    return c.connected() && c.send("ping\n") && c.read_until("ping\n") == "ping\n";
  };
  EXPECT_TRUE(round_trip());

  drop_connection(id);
  // A recorded wait proves that the loss was noticed. Without this step the next line could pass
  // on the "listening" state from before the drop.
  ASSERT_TRUE(test_support::eventually([&] { return !recorded_waits().empty(); }));
  ASSERT_TRUE(reaches(id, "listening")) << state_of(id) << " " << error_code(id).value_or("");
  EXPECT_EQ(bound_port(id), port);
  EXPECT_TRUE(test_support::eventually(round_trip));

  tcall("tunnels:close", {id});
  EXPECT_TRUE(test_support::eventually([&] { return !test_support::tcp_open(port); }));
}

// A refused port is final at a first open, but during a reconnection the old server side may still
// hold it. The supervisor must then keep asking for the same port.
TEST_F(TunnelSupervisor, AKeptRemotePortStillHeldAtAReconnectionIsAskedForAgainUntilFree) {
  start_tunnels();
  Echo echo;
  const std::string id =
      open_temp(rule("t", "remote", 0, Json{{"targetHost", "127.0.0.1"}, {"targetPort", echo.port()}}));
  ASSERT_FALSE(id.empty());
  const std::uint16_t port = bound_port(id);
  ASSERT_NE(port, 0);

  // Lost; while the supervisor waits, the port is taken as the old
  // connection's server side would still hold it.
  hold_waits = true;
  drop_connection(id);
  ASSERT_TRUE(test_support::eventually([&] { return !recorded_waits().empty(); }));
  PortHolder old_side;
  // Polled, since the server may need a moment to let go of the port before both addresses can be
  // bound.
  ASSERT_TRUE(test_support::eventually([&] { return old_side.hold(port); }));
  {
    std::lock_guard lock(waits_mu);
    waits.clear();
  }
  hold_waits = false;
  // The list was cleared while the port was held, so two new waits mean that at least one attempt
  // came between them and met the busy port.
  ASSERT_TRUE(test_support::eventually([&] { return recorded_waits().size() >= 2; }))
      << state_of(id) << " " << error_code(id).value_or("");
  // Holds the supervisor again, so the state and error below are read between attempts.
  hold_waits = true;
  EXPECT_EQ(state_of(id), "reconnecting");
  EXPECT_EQ(error_code(id), "remoteDenied");
  // A refusal that will be retried is not audited as a failure.
  EXPECT_TRUE(tunnel_audits("tunnel.fail", id).empty());

  // Freed, the next attempt gets the same port back.
  old_side.release();
  hold_waits = false;
  ASSERT_TRUE(reaches(id, "listening")) << state_of(id) << " " << error_code(id).value_or("");
  EXPECT_EQ(bound_port(id), port);
  EXPECT_TRUE(test_support::eventually([&] {
    Client c(port);
    return c.connected() && c.send("ping\n") && c.read_until("ping\n") == "ping\n";
  }));
  tcall("tunnels:close", {id});
}

// Ten tunnels hang in their handshakes at once, and the shutdown must neither wait for the server
// nor spend a long time on each in turn.
TEST_F(TunnelSupervisorFault, CloseAllReturnsInTimeWithStuckTunnels) {
  start_tunnels();
  // A server that accepts and never answers: every attempt hangs in the handshake.
  sshd->freeze(true);
  auto state = tunnels->inner();
  auto entry = state->server("s");
  ASSERT_TRUE(entry);
  // Keeps the tunnels alive past `close_all`, so their `done` flags can still be read.
  std::vector<std::shared_ptr<orv_api::tunnels::Tunnel>> made;
  for (int i = 0; i < 10; ++i) {
    auto r = orv_store::jump::ForwardRule::read(rule("t" + std::to_string(i), "dynamic", 0));
    // Created through the inner state because the open channel answers only once an attempt has an
    // outcome, which a frozen server does not give.
    made.push_back(state->create(*entry, *r, std::nullopt, orv_api::tunnels::Origin::Temp, "main", std::nullopt,
                                 false)
                       .first);
  }
  const auto start = std::chrono::steady_clock::now();
  tunnels->close_all();
  const auto took = std::chrono::steady_clock::now() - start;
  // The limit covers all ten tunnels together, not each one.
  EXPECT_LT(took, 4s);
  // Thawed only after the measurement. The attempts may finish later than `close_all` returns, so
  // each tunnel gets up to 30 s to end.
  sshd->freeze(false);
  for (auto& t : made) {
    EXPECT_TRUE(test_support::eventually([&] { return t->done.get(); }, 30s)) << t->id;
  }
}

TEST_F(TunnelSupervisor, APolicyChangeEndsDynamicTunnelsWithinATick) {
  start_tunnels();
  const std::string dyn = open_temp(rule("d", "dynamic", 0));
  // The control case: the new policy does not forbid local tunnels, so this one must stay open
  // while the dynamic one ends.
  const std::string loc = open_temp(rule("l", "local", 0, Json{{"targetPort", 22}}));
  ASSERT_FALSE(dyn.empty());
  ASSERT_FALSE(loc.empty());
  orv_api::policy::TunnelsPolicy rules;
  rules.allow_dynamic = false;
  policy->set(rules);
  // Nothing calls the tunnel after the policy change, so the ticker has to find the violation by
  // itself.
  ASSERT_TRUE(reaches(dyn, "error", 10s));
  EXPECT_EQ(error_code(dyn), "policy");
  EXPECT_EQ(tunnel(dyn)->live.lock()->error->message, "The tunnel was closed because the admin policy changed.");
  EXPECT_EQ(state_of(loc), "listening");
  auto closed = tunnel_audits("tunnel.close", dyn);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ((*closed[0].fields.detail)["reason"], "policy");

  // Retrying while the policy still forbids it keeps the error.
  tcall("tunnels:retry", {dyn});
  EXPECT_EQ(state_of(dyn), "error");
  EXPECT_EQ(error_code(dyn), "policy");
  // A default policy has no restriction on dynamic tunnels, so the same retry now succeeds.
  policy->set({});
  tcall("tunnels:retry", {dyn});
  ASSERT_TRUE(reaches(dyn, "listening"));
}

// Two tunnels fill the limit of 2, so the third is refused and audited. Closing one brings the
// count to 1, and the same rule then opens.
TEST_F(TunnelSupervisor, TheLimitCountsOnlyActiveTunnels) {
  start_tunnels();
  orv_api::policy::TunnelsPolicy rules;
  rules.max_tunnels = 2;
  policy->set(rules);
  const std::string a = open_temp(rule("a", "dynamic", 0));
  const std::string b = open_temp(rule("b", "dynamic", 0));
  Json third = open(Json{{"serverId", "s"}, {"rule", rule("c", "dynamic", 0)}});
  EXPECT_EQ(third["ok"], false);
  EXPECT_EQ(third["code"], "limit");
  EXPECT_EQ(third["message"], "Admin policy limits the number of tunnels open at once to 2.");
  auto blocked = audit->named("tunnel.blocked");
  ASSERT_EQ(blocked.size(), 1u);
  const Json want{{"id", "s"},         {"name", "n-s"},     {"host", "127.0.0.1"},
                  {"port", sshd->port()}, {"rule", "maxTunnels"}, {"kind", "dynamic"},
                  {"origin", "temp"},     {"bindHost", "127.0.0.1"}};
  // The whole detail is compared as text, so an added, missing or changed field fails the test.
  EXPECT_EQ(blocked[0].fields.detail->dump(), want.dump());
  tcall("tunnels:close", {b});
  EXPECT_EQ(open(Json{{"serverId", "s"}, {"rule", rule("c", "dynamic", 0)}})["ok"], true);
}

}  // namespace

namespace {

using namespace tuntest;
using orv_core::Json;

class TunnelPrompts : public TunnelFx {
 protected:
  // Answers the first question of that kind with `value`.
  bool answer_first(std::string_view event, Json value) {
    // Takes the first event of that kind ever recorded, so it serves one question per kind in a
    // test: a second password prompt would get the first one's id. Gives false if no question
    // comes within 30 s.
    std::string id;
    if (!test_support::eventually([&] {
          auto asked = sink->named(event);
          if (asked.empty()) return false;
          id = asked.front().args.at(0)["requestId"].get<std::string>();
          return true;
        }, 30s)) {
      return false;
    }
    return core()->prompts.answer(id, std::move(value));
  }
  // The open blocks until its question is answered, so it runs on a thread of its own while the
  // test answers. The rule is copied into the task, but the fixture is used through `this` and
  // must outlive the future.
  std::future<Json> open_async(Json r) {
    return std::async(std::launch::async, [this, r] { return open(Json{{"serverId", "s"}, {"rule", r}}); });
  }
};

TEST_F(TunnelPrompts, AnUnansweredPasswordNeedsInputAndADeclinedHostKeyFails) {
  test_support::SshdOptions o;
  o.password = true;
  start_tunnels(o);
  // No stored secret: the login asks for a password in the tunnel's window.
  update_server(Json{{"authMethod", "password"}});
  auto pending = open_async(rule("p", "dynamic", 0));
  // Null stands for a prompt left without a password, which ends in "needsInput" and not in a
  // connection error.
  ASSERT_TRUE(answer_first("ssh:passwordPrompt", Json(nullptr)));
  Json answer = pending.get();
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["code"], "needsInput");
  EXPECT_EQ(answer["message"], "A password or host key check is needed. In the Tunnels panel, select Reconnect.");

  // A host key the user turns down is a refusal, not a missing answer.
  update_server(Json{{"authMethod", "key"}, {"host", "localhost"}});
  // The first future was already finished by `get`, so it can be replaced. The changed host name
  // is what makes the login ask about the host key.
  pending = open_async(rule("h", "dynamic", 0));
  ASSERT_TRUE(answer_first("ssh:hostKeyPrompt", false));
  answer = pending.get();
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["code"], "connect");
  EXPECT_EQ(*tcall("tunnels:list", {}), Json::array());
}

}  // namespace
