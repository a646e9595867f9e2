/*
 * Checks how stored settings become a login plan. steps_of turns a list of step names, or failing
 * that a single method, into ordered steps and a flag telling which of the two decided;
 * agent_source_from_json turns a JSON value into a named agent or a socket path. Both are tested
 * with tables of inputs and exact results.
 */
#include "orv_ssh/plan.hpp"

#include <gtest/gtest.h>

namespace orv_ssh::plan {
namespace {

using S = AuthStep;
using Names = std::optional<std::vector<std::string>>;

TEST(Plan, StepsFromNamesOrMethod) {
  struct Case {
    Names names;
    std::optional<std::string> method;
    std::vector<AuthStep> steps;
    bool is_explicit;
  };
  // Names match by exact case and without trimming, and unknown ones are dropped: "password",
  // "PASSWORD", "otp" leaves one Password step. Repeats and order are kept. If no name is left,
  // the method decides and the plan is not explicit; a method that is absent or not recognised
  // gives Password, and so does "keyboard-interactive".
  const Case cases[] = {
      {Names{{"password", "PASSWORD", "otp"}}, std::nullopt, {S::Password}, true},
      {Names{{"keyboard-interactive", "publickey", "keyboard-interactive"}}, "key",
       {S::KeyboardInteractive, S::PublicKey, S::KeyboardInteractive}, true},
      {Names{{"nothing"}}, "agent", {S::Agent}, false},
      {std::nullopt, std::nullopt, {S::Password}, false},
      {Names{std::vector<std::string>{}}, "key", {S::PublicKey}, false},
      {std::nullopt, "password", {S::Password}, false},
      {std::nullopt, "keyboard-interactive", {S::Password}, false},
      {std::nullopt, "Key", {S::Password}, false},
      {Names{{" agent"}}, std::nullopt, {S::Password}, false},
  };
  for (const Case& c : cases) {
    const Plan plan = steps_of(c.names, c.method);
    EXPECT_EQ(plan.steps, c.steps);
    EXPECT_EQ(plan.is_explicit, c.is_explicit);
  }
  EXPECT_EQ(wire_name(S::KeyboardInteractive), "keyboard-interactive");
  EXPECT_EQ(step_from_wire("publickey"), S::PublicKey);
}

TEST(Plan, AgentSourceReadsNameThenPath) {
  using orv_core::Json;
  const auto name = [](AgentSourceName n) { return AgentSource{n}; };
  const auto path = [](std::string p) { return AgentSource{AgentPath{std::move(p)}}; };
  EXPECT_EQ(agent_source_from_json(Json("openssh-win")), name(AgentSourceName::OpensshWin));
  EXPECT_EQ(agent_source_from_json(Json::parse(R"({"env": null})")), name(AgentSourceName::Env));
  EXPECT_EQ(agent_source_from_json(Json::parse(R"({"path": "~/agent.sock"})")), path("~/agent.sock"));
  // A path wins over a name in the same object, whether it comes before or after, and unknown
  // members do no harm.
  EXPECT_EQ(agent_source_from_json(Json::parse(R"({"path": "/a", "x": [1], "auto": 3})")), path("/a"));
  EXPECT_EQ(agent_source_from_json(Json::parse(R"({"auto": null, "path": "/b"})")), path("/b"));
  // A named member must hold null and a path must be text. The names are case-sensitive, and an
  // empty object names nothing.
  for (const char* bad : {R"({"auto": 1})", R"({"path": 5})", "7", "null", R"(["auto"])", R"("Auto")",
                          "{}"}) {
    const auto got = agent_source_from_json(Json::parse(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), "data did not match any variant of untagged enum AgentSource");
  }
  EXPECT_EQ(name_text(AgentSourceName::Pageant), "pageant");
}

}  // namespace
}  // namespace orv_ssh::plan
