// Automatic tunnels follow the terminal sessions of their server.
#include "tunnels/fixture.hpp"

namespace {

using namespace tuntest;
using orv_core::Json;

class TunnelAuto : public TunnelFx {
 protected:
  std::shared_ptr<orv_api::tunnels::Tunnel> of_rule(const std::string& rule_id) {
    return tunnels->inner()->find_rule("s", rule_id);
  }
  std::optional<std::string> tab_of(const std::shared_ptr<orv_api::tunnels::Tunnel>& t) {
    return t->live.lock()->tab_session_id;
  }
};

TEST_F(TunnelAuto, OpenedWithTheFirstTerminalMovedAndStoppedWithTheLast) {
  orv_api::policy::TunnelsPolicy rules;
  rules.allow_local = false;
  policy->set(rules);
  start_tunnels({}, Json::array({rule("a1", "dynamic", 0, Json{{"autoStart", true}}),
                                 rule("a2", "local", 0, Json{{"targetPort", 22}, {"autoStart", true}}),
                                 rule("m", "dynamic", 0)}));
  const std::string first = live_session();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(test_support::eventually([&] { return of_rule("a1") && of_rule("a2"); }));
  auto a1 = of_rule("a1");
  const std::string id = a1->id;
  EXPECT_EQ(a1->origin, orv_api::tunnels::Origin::Auto);
  EXPECT_EQ(tab_of(a1), first);
  ASSERT_TRUE(reaches(id, "listening"));
  // Announced from the start: "starting" went out first.
  EXPECT_EQ(state_events(id).front()["state"], "starting");
  EXPECT_EQ(state_events(id).front()["tabSessionId"], first);

  // The forbidden rule is a visible error record with no supervisor.
  auto a2 = of_rule("a2");
  EXPECT_EQ(state_of(a2->id), "error");
  EXPECT_EQ(error_code(a2->id), "policy");
  EXPECT_TRUE(a2->done.get());
  auto blocked = audit->named("tunnel.blocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ((*blocked[0].fields.detail)["origin"], "auto");
  EXPECT_EQ((*blocked[0].fields.detail)["rule"], "allowLocal");
  EXPECT_FALSE(of_rule("m"));

  // A second terminal takes the running tunnel over; nothing new opens.
  const std::string second = live_session();
  ASSERT_TRUE(test_support::eventually([&] { return tab_of(a1) == second; }));
  EXPECT_EQ(of_rule("a1")->id, id);

  // It closes while the first still runs: the tunnel goes back to the first.
  const auto before = state_events(id).size();
  ASSERT_TRUE(call("ssh:close", {second}));
  ASSERT_TRUE(test_support::eventually([&] { return tab_of(a1) == first; }));
  EXPECT_EQ(state_events(id).size(), before + 1);
  EXPECT_EQ(state_of(id), "listening");

  // The last one closes: the tunnel stops, the refused record goes.
  ASSERT_TRUE(call("ssh:close", {first}));
  ASSERT_TRUE(test_support::eventually([&] { return state_of(id) == "gone" && !of_rule("a2"); }));
  auto closed = tunnel_audits("tunnel.close", id);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ((*closed[0].fields.detail)["reason"], "tabClosed");
  EXPECT_EQ((*closed[0].fields.detail)["by"], "auto");
}

TEST_F(TunnelAuto, TabEventsLeaveUserTunnelsAlone) {
  start_tunnels({}, Json::array({rule("u", "dynamic", 0)}));
  const std::string session = live_session();
  Json answer = open_rule("u");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string id = answer["tunnel"]["tunnelId"];
  const auto events = state_events(id).size();
  ASSERT_TRUE(call("ssh:close", {session}));
  ASSERT_TRUE(gone(session));
  EXPECT_EQ(state_of(id), "listening");
  EXPECT_EQ(state_events(id).size(), events);
}

}  // namespace
