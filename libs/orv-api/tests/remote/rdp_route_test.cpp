// The RDP driver through a via server: FreeRDP's shadow server reached over
// a loopback sshd's forwarding, with a rejected remembered password retried
// on the tunnel already held (one "tunnel" step); a cancelled login question of the via server; and a
// via server that forbids forwarding.
#include <gtest/gtest.h>

#include <set>

#include "orv-rdp/tests/shadow.hpp"
#include "orv_api/remote/rdp_driver.hpp"
#include "orv_api/remote/service.hpp"
#include "orv_api/remote/vnc_driver.hpp"
#include "ssh/service_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using orv_api::remote::State;
using orv_core::Json;

// Gives the drivers a default-constructed policy; no test in this suite sets a remote rule of its
// own.
class Rules final : public orv_api::policy::RemoteRules {
 public:
  orv_api::policy::RemotePolicy remote_rules() const override { return {}; }
};

class RemoteRdpRoute : public sshtest::SshServiceFx {
 protected:
  // The sshd as server "s"; RDP server "r" behind it at `port`, and "p", the
  // same sshd logging in by a password nobody stored.
  void start_route(std::uint16_t port, test_support::SshdOptions options = {}) {
    // Set over whatever the caller passed in, because server "p" logs in with the password method.
    options.password = true;
    // The catalogue is built in a callback because entry "p" reads sshd->port(), which needs the
    // sshd to exist.
    start(options, Json::object(), {}, [&] {
      // "rp" has the same target as "r" but goes through "p", so its tunnel has to wait for a
      // login question that "r" never raises.
      return Json::array({sshtest::server("r", "127.0.0.1", port,
                                          {{"protocol", "rdp"}, {"username", rdp_test::kUser}, {"via", {{"serverId", "s"}}}}),
                          sshtest::server("p", "127.0.0.1", sshd->port(),
                                          {{"username", "nobody-here"}, {"authMethod", "password"}}),
                          sshtest::server("rp", "127.0.0.1", port,
                                          {{"protocol", "rdp"}, {"username", rdp_test::kUser}, {"via", {{"serverId", "p"}}}})});
    });
    remote = std::make_shared<orv_api::remote::RemoteService>(core(), service,
                                                              orv_api::remote::drivers(std::make_shared<Rules>()));
  }
  // The remote service goes first because it was built on the core and the SSH service that the
  // base fixture then takes down. It is still null when a test stops before start_route, as the
  // first one does if the shadow server is not up.
  void TearDown() override {
    if (remote) remote->close_all("app-exit");
    remote.reset();
    SshServiceFx::TearDown();
  }
  // A session of `server` owned by w1, started with `remembered` as the
  // password already known to it.
  std::shared_ptr<orv_api::remote::RSession> begin(const char* server, std::optional<std::string> remembered) {
    std::optional<orv_api::remote::ServerEntry> found;
    {
      // The lock on the servers ends with this block, so it is not held while the session is
      // inserted and its generation spawned. The id must be one that start_route put in the
      // catalogue.
      auto servers = core()->servers.lock();
      found = *servers->get_server(server);
    }
    orv_api::remote::St st;
    st.owner = "w1";
    if (remembered) st.password = orv_vault::SecretString(*remembered);
    // The session id is derived from the server, "r" giving "s-r", so a test can begin one session
    // per server.
    auto s = std::make_shared<orv_api::remote::RSession>(std::string("s-") + server, *found, "Jump", std::nullopt,
                                                         Json(server), std::move(st));
    // Building the session by hand instead of calling remote:connect puts the remembered password
    // into its state before the first generation starts.
    remote->inner()->insert(s);
    remote->inner()->spawn_gen(s, "connect", nullptr);
    return s;
  }
  // Returns the state last seen. Failed and Closed end the wait as well as `want`, so a test
  // expecting Failed can pass Connected and still get its answer early; after 60 seconds the
  // result is whatever state the session was in.
  State settle(const std::shared_ptr<orv_api::remote::RSession>& s, State want) {
    State last = State::Connecting;
    test_support::eventually(
        [&] {
          // Host key questions are answered on each poll, since an open one would hold up the
          // connection. This happens before the session's lock is taken, so the lock is not held
          // while answering.
          answer_all("ssh:hostKeyPrompt", true);
          std::lock_guard lock(s->mu);
          last = s->st.state;
          return last == want || last == State::Failed || last == State::Closed;
        },
        60s);
    return last;
  }
  // Answers every open question of `event` once; the payloads answered.
  std::vector<Json> answer_all(std::string_view event, const Json& value) {
    std::vector<Json> out;
    for (const auto& e : sink->named(event)) {
      const Json& p = e.args.at(0);
      // Payloads that withdraw a question, or carry no request id, have nothing to answer.
      if (p.contains("withdraw") || !p.contains("requestId")) continue;
      const std::string rid = p["requestId"].get<std::string>();
      // Each poll walks the recorded events from the start and meets old questions again. The set
      // skips those already answered and is_open skips those that ended otherwise, while a
      // repeated question passes because it has a new id.
      if (answered.contains(rid) || !core()->prompts.is_open(rid)) continue;
      answered.insert(rid);
      out.push_back(p);
      core()->prompts.answer(rid, value);
    }
    return out;
  }
  // Answers the next open question of `event`; its payload.
  Json answer(std::string_view event, const Json& value) {
    Json payload;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          // The via server's host key question can come before the awaited one, which would then
          // not appear until this is answered.
          answer_all("ssh:hostKeyPrompt", true);
          auto got = answer_all(event, value);
          if (got.empty()) return false;
          // If several questions were open in the same poll, all of them got the value, but only
          // the first payload is returned.
          payload = got.front();
          return true;
        },
        60s))
        << "no open " << event;
    return payload;
  }
  std::optional<Json> detail_of(std::string_view event) const {
    std::optional<Json> found;
    // Polls because the record may be written a little after the state change a test has just
    // seen. The first record with a detail wins; with none in time the result is empty.
    test_support::eventually([&] {
      for (const auto& r : audit->named(event)) {
        if (!r.fields.detail) continue;
        found = *r.fields.detail;
        return true;
      }
      return false;
    });
    return found;
  }
  // Reads code and message under one lock so that they belong to the same state; a missing one
  // becomes an empty string.
  std::pair<std::string, std::string> failure(const std::shared_ptr<orv_api::remote::RSession>& s) {
    std::lock_guard lock(s->mu);
    return {s->st.code.value_or(""), s->st.message.value_or("")};
  }

  std::shared_ptr<orv_api::remote::RemoteService> remote;
  std::set<std::string> answered;
};

TEST_F(RemoteRdpRoute, ConnectsThroughTheViaServerAndRetriesOnTheSameTunnel) {
  rdp_test::Shadow server(rdp_test::Shadow::Security::Nla);
  ASSERT_TRUE(server.up()) << server.log();
  start_route(server.port());
  auto s = begin("r", "stale-pass");

  // The remembered "stale-pass" is tried first, so the question arrives with the reason
  // "rejected"; the answer starts the second try.
  const Json prompt = answer("ssh:passwordPrompt", rdp_test::kPassword);
  EXPECT_EQ(prompt["kind"], "rdp");
  EXPECT_EQ(prompt["reason"], "rejected");
  ASSERT_EQ(settle(s, State::Connected), State::Connected) << server.log() << sshd->log();

  const auto ok = detail_of("remote.connect.ok");
  ASSERT_TRUE(ok);
  // The two "security" steps are the try with the stale password and the try with the answered
  // one.
  EXPECT_EQ((*ok)["steps"], Json::array({"connecting", "tunnel", "security", "security", "authenticating"}));
  EXPECT_EQ((*ok)["security"], "nla");
  EXPECT_EQ((*ok)["via"], (Json{{"id", "s"}, {"name", "Jump"}}));
  const auto start = detail_of("remote.connect.start");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["via"], (*ok)["via"]);
  std::lock_guard lock(s->mu);
  ASSERT_TRUE(s->st.password);
  // The answered password has replaced the stale one in the session's state.
  EXPECT_EQ(s->st.password->view(), rdp_test::kPassword);
}

TEST_F(RemoteRdpRoute, CancellingTheViaServerLoginFailsTheTunnel) {
  // Nothing needs to listen on this port, because the login to the via server is cancelled before
  // a tunnel could reach it.
  start_route(test_support::free_port());
  // The RDP password is known, so the only question is the via server's.
  auto s = begin("rp", "any-pass");
  // A null answer cancels the question. The check on its kind shows that the SSH login asked, not
  // the RDP one.
  const Json asked = answer("ssh:passwordPrompt", nullptr);
  EXPECT_NE(asked.value("kind", ""), "rdp");
  ASSERT_EQ(settle(s, State::Connected), State::Failed);
  EXPECT_EQ(failure(s), (std::pair<std::string, std::string>{"tunnelFailed", "Connection canceled."}));
  EXPECT_TRUE(audit->named("remote.connect.ok").empty());
}

TEST_F(RemoteRdpRoute, AViaServerThatForbidsForwardingRefusesTheChannel) {
  test_support::SshdOptions options;
  // Login to "s" still works and only the forwarding is denied, hence "tunnelRefused" here against
  // "tunnelFailed" for a login that was cancelled.
  options.tcp_forwarding = false;
  start_route(test_support::free_port(), options);
  auto s = begin("r", "any-pass");
  ASSERT_EQ(settle(s, State::Connected), State::Failed);
  EXPECT_EQ(failure(s), (std::pair<std::string, std::string>{
                            "tunnelRefused",
                            "The jump host blocks port forwarding. Enable it on that server or connect another way."}));
}

}  // namespace
