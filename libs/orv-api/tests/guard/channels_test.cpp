// The "guard:" channels through the back end's dispatcher: argument errors
// in their order, the status and its event, and the check's reply.
#include <gtest/gtest.h>

#include "guard/fixture.hpp"

namespace {

using guardtest::GuardApi;
using orv_core::Json;

// Drives the guard through named channels, as a page would, and checks the exact replies. Bad
// arguments must fail with "bad_args" and a message that names the argument at fault. Unknown
// names must not be taken for guard channels, and good calls must answer with a fixed set of
// fields. Each test calls open_guard() first, because the channels answer from the settings, rules
// and servers that it loads. The argument cases are a table, so a new rule for a channel needs one
// more row.
TEST_F(GuardApi, ArgumentErrorsNameTheArgumentInTheirOrder) {
  open_guard();
  struct Case {
    const char* channel;
    Json args;
    const char* message;
  };
  // Where two arguments are wrong, the row fixes which one is reported. setBuiltin gets 1 and "on"
  // and names argument 2, so the flag is checked before the id; with a valid flag the id is named.
  // snooze likewise checks its third argument before its second. Other rows show that an empty
  // sessionId counts as missing, that reasons are case-sensitive, and that an absent argument is
  // reported like one of the wrong type.
  const Case cases[] = {
      {"guard:check", Json::array({"ls"}), "Invalid call (guard:check): Argument 1 must be an object"},
      {"guard:check", Json::array({Json::object()}),
       "Invalid call (guard:check): Argument 1 must be an object with command"},
      {"guard:check", Json::array({{{"command", "ls"}}}),
       "Invalid call (guard:check): Argument 1 must be an object with context"},
      {"guard:check", Json::array({{{"command", "ls"}, {"context", {{"source", "agent"}}}}}),
       "Invalid call (guard:check): Argument 1 must be an object whose source is one of terminal, paste, aiInsert"},
      {"guard:uncertain", Json::array({{{"sessionId", ""}, {"reason", "timeout"}}}),
       "Invalid call (guard:uncertain): Argument 1 must be an object with sessionId"},
      {"guard:uncertain", Json::array({{{"sessionId", "t"}, {"reason", "Timeout"}}}),
       "Invalid call (guard:uncertain): Argument 1 must be an object with reason"},
      {"guard:resolve", Json::array({1, Json::object()}), "Invalid call (guard:resolve): Argument 1 must be a string"},
      {"guard:resolve", Json::array({"c", {{"outcome", "run"}}}),
       "Invalid call (guard:resolve): Argument 2 must be an object whose outcome is proceed or cancel"},
      {"guard:setBuiltin", Json::array({1, "on"}), "Invalid call (guard:setBuiltin): Argument 2 must be true or false"},
      {"guard:setBuiltin", Json::array({1, true}), "Invalid call (guard:setBuiltin): Argument 1 must be a string"},
      {"guard:snooze", Json::array({1, 2, "5"}), "Invalid call (guard:snooze): Argument 3 must be a number"},
      {"guard:snooze", Json::array({"c", 2, 5}), "Invalid call (guard:snooze): Argument 2 must be a string"},
      {"guard:addException", Json::array({{{"checkId", "c"}, {"scope", "grade"}}}),
       "Invalid call (guard:addException): Argument 1 must be an object with checkId, ruleId, and scope"},
      {"guard:test", Json::array({Json::array()}), "Invalid call (guard:test): Argument 1 must be an object"},
      {"guard:removeException", Json::array(), "Invalid call (guard:removeException): Argument 1 must be a string"},
      {"guard:forgetSession", Json::array({5}), "Invalid call (guard:forgetSession): Argument 1 must be a string"},
  };
  for (const auto& c : cases) {
    // A call takes a list of values, so the row's JSON array is unpacked: two elements become two
    // arguments.
    auto reply = call(c.channel, c.args.get<std::vector<Json>>());
    ASSERT_FALSE(reply) << c.channel << " " << c.args.dump();
    EXPECT_EQ(reply.error().code, "bad_args") << c.channel;
    EXPECT_EQ(reply.error().message, c.message) << c.args.dump();
  }
}

// Names that differ in case, have an extra character or stop after the colon are all refused as
// "not_implemented". Matching by prefix would wrongly accept "guard:status2".
TEST_F(GuardApi, OnlyTheExactChannelNamesAreTheGuards) {
  open_guard();
  for (const char* name : {"guard:Status", "guard:status2", "guard:"}) {
    auto reply = call(name);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "not_implemented") << name;
  }
  EXPECT_TRUE(call("guard:status"));
}

// Pins the defaults that apply when neither the user nor a policy has set anything.
TEST_F(GuardApi, StatusWithoutSettingsOrPolicy) {
  open_guard();
  const Json status = call("guard:status").value();
  const std::vector<std::string> keys = {"enabled",     "enabledLocked", "blockProd", "blockProdLocked",
                                         "onUncertain", "onUncertainLocked", "pasteCheck", "counts",
                                         "table",       "policy",        "ruleSet"};
  std::vector<std::string> got;
  for (auto& [k, v] : status.items()) got.push_back(k);
  // The names are compared as a sequence, so their order counts as well. A field added or moved in
  // the status has to be changed here too.
  EXPECT_EQ(got, keys);
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["blockProd"], false);
  EXPECT_EQ(status["onUncertain"], "allow");
  EXPECT_EQ(status["pasteCheck"], true);
  // One built-in rule is disabled from the start, so a fresh setup does not report zero for
  // builtinDisabled.
  EXPECT_EQ(status["counts"], Json::parse(R"({"builtin":66,"builtinDisabled":1,"user":0,"admin":0,"exceptions":0})"));
  // Each cell tells the action and where it came from; "table" marks the default, with no setting
  // or policy over it.
  EXPECT_EQ(status["table"]["prod"]["critical"], Json::parse(R"({"action":"typeName","from":"table"})"));
  EXPECT_EQ(status["table"]["dev"]["caution"], Json::parse(R"({"action":"allow","from":"table"})"));
  // The hash is worked out from the settings with all values null, not copied in as text. The key
  // names and their order are part of the hashed input, so changing either gives another userHash.
  // Without a policy, policyHash is an empty string.
  const std::string user_hash =
      orv_api::guard::effective::hash12(Json::parse(R"({"u":null,"d":null,"e":null,"g":null,"dev":null,"bp":null,"pc":null})"));
  EXPECT_EQ(status["ruleSet"], (Json{{"builtin", 1}, {"userHash", user_hash}, {"policyHash", ""}}));
  EXPECT_EQ(status["policy"]["allowSnooze"], true);
}

// The reply is the decision object itself, with no wrapper. Optional fields such as preApproved
// are absent here, because the exact list of names is compared. The unknown lineMethod does not
// make the call fail.
TEST_F(GuardApi, CheckAnswersTheDecisionItself) {
  open_guard();
  const Json decision =
      call("guard:check", {Json{{"command", "mkfs.ext4 /dev/sdb1"},
                                {"serverId", "api"},
                                {"context", {{"source", "terminal"}, {"sessionId", 7}, {"lineMethod", "bogus"}}}}})
          .value();
  std::vector<std::string> got;
  for (auto& [k, v] : decision.items()) got.push_back(k);
  EXPECT_EQ(got, (std::vector<std::string>{"checkId", "verdict", "needsHuman", "typedTarget", "serverName",
                                           "commandMasked", "allowProceed", "allowSnooze", "allowException",
                                           "expiresAt"}));
  EXPECT_EQ(decision["verdict"]["action"], "typeName");
  EXPECT_EQ(decision["verdict"]["grade"], "prod");
  EXPECT_EQ(decision["typedTarget"], "API-Production");
  EXPECT_EQ(decision["serverName"], "API-Production");
  EXPECT_EQ(decision["needsHuman"], true);
  // The session id was not a text: no session, so no snooze.
  EXPECT_EQ(decision["allowSnooze"], false);
  // The ticket lasts 300,000 ms, which is five minutes. The clock is read again after the check,
  // so a minute of difference either way is accepted to keep slow machines from failing the test.
  EXPECT_NEAR(decision["expiresAt"].get<double>(), static_cast<double>(orv_api::guard::now_ms() + 300'000), 60'000);
}

}  // namespace
