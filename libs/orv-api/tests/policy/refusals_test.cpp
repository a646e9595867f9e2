// Every service that asks the administrator policy, refused through its
// real road by one policy that forbids what each of them checks; and the
// values the policy locks surviving a settings save.
#include <sys/stat.h>

#include "fixture.hpp"
#include "orv_api/core.hpp"
#include "orv_api/ssh/env.hpp"
#include "orv_api/ssh/inner.hpp"
#include "orv_diag/setup.hpp"

namespace {

using orv_api::ssh::PlanNone;
using orv_ssh::records::Purpose;
using policytest::Json;
using policytest::PolicyApi;

constexpr std::string_view kMaster = "correct horse battery";

// One policy for all rows of the table. requireExternal has no row of its own name: it is what
// refuses the saved password and the stored passphrase and withdraws the offer to save.
Json forbidding() {
  return Json{{"version", 1},
              {"ssh", {{"allowJump", false}, {"allowProxyCommand", false}}},
              {"auth", {{"allowAgentForwarding", false}, {"allowCustomAgentPath", false},
                        {"allowPrivateKeyExport", false}}},
              {"externalPm", {{"requireExternal", true}}},
              {"vault", {{"allowReveal", false}, {"recoveryKey", "off"}}},
              {"diagnostics", {{"level", "debug"}}},
              {"serial", {{"allow", false}}},
              {"tunnels", {{"allowLocal", false}}},
              {"remoteDesktop", {{"allowVnc", false}}},
              {"ai", {{"mcp", {{"allowCliTab", false}}}}},
              {"terminal", {{"local", {{"enabled", false}}}}}};
}

// The server entries that the rows use by id. Most are built to meet one rule, such as "db"
// reached through "bastion", or "proxied" with a command already marked as reviewed. The hosts
// need not exist, because each request is expected to be stopped before it connects.
Json servers() {
  Json list = Json::array();
  list.push_back(Json{{"id", "bastion"}, {"name", "bastion"}, {"host", "bastion.test"}, {"port", 22}});
  list.push_back(Json{{"id", "db"}, {"name", "db"}, {"host", "db.test"}, {"port", 22}, {"via", {{"serverId", "bastion"}}}});
  list.push_back(Json{{"id", "proxied"}, {"name", "proxied"}, {"host", "p.test"}, {"port", 22},
                      {"proxyCommand", {{"command", "nc %h %p"}, {"reviewed", true}}}});
  // Logs in by password, so forwarding is the one thing here that involves the agent and can be
  // dropped without spoiling the login.
  list.push_back(Json{{"id", "fwd"}, {"name", "fwd"}, {"host", "f.test"}, {"port", 22}, {"agentForward", true},
                      {"authSteps", {"password"}}});
  // Here the login step itself needs the agent at the custom path, so the preparation has to fail
  // and cannot just leave the agent out.
  list.push_back(Json{{"id", "sock"}, {"name", "sock"}, {"host", "s.test"}, {"port", 22},
                      {"agentSource", {{"path", "/run/agent.sock"}}}, {"authSteps", {"agent"}}});
  list.push_back(Json{{"id", "v1"}, {"name", "desk"}, {"host", "vnc.test"}, {"port", 5900}, {"protocol", "vnc"}});
  list.push_back(Json{{"id", "t"}, {"name", "t"}, {"host", "t.test"}, {"port", 22},
                      {"forwards", Json::array({Json{{"id", "r1"}, {"kind", "local"}, {"bindPort", 18080},
                                                     {"targetHost", "127.0.0.1"}, {"targetPort", 22}}})}});
  return list;
}

// A successful reply is dumped as JSON and a failed one gives its message. The error's code is not
// included, so rows that look for "code":"policy" need it within that text.
std::string answer(const orv_api::Reply& r) { return r ? r->dump() : r.error().message; }

// The refusal's text, or what was answered instead.
template <class T>
std::string refusal(const std::expected<T, std::string>& r) {
  // A value instead of an error reads "allowed", which matches none of the expected refusals and
  // so fails the row.
  return r ? std::string("allowed") : r.error();
}

TEST_F(PolicyApi, EveryServiceRefusesWhatThePolicyForbids) {
  // Written before the API opens, so the policy already applies at start and the test need not
  // wait for the watcher.
  write_policy(forbidding());
  // The user's own settings permit proxy commands, so a refusal in that row has to come from the
  // policy.
  open(servers(), Json{{"ssh", {{"proxyCommand", true}}}});
  // The vault gets its master password first, so that the vault rows do not run against a vault
  // that was never set up.
  ASSERT_TRUE(call("vault:setMaster", {nullptr, std::string(kMaster)}));
  // Without an active policy each row would fail for the same reason; stopping here shows the
  // cause and prints the policy's state.
  ASSERT_EQ(call("policy:get").value()["active"], true) << call("policy:get").value().dump();
  const auto core = api->core();
  // Some checks lie below the channels, so the rows call this object on the API's own core
  // directly.
  orv_api::ssh::Inner inner(core, orv_api::jump::JumpPool(core->runtime, orv_api::jump::kLinger));
  auto entry = [&](std::string_view id) { return inner.server_entry(id).value(); };

  // A row holds a function and not a result, so nothing runs until the loop reaches it and a
  // failure is reported with that row's name.
  struct Row {
    const char* what;
    std::function<std::string()> observed;
    std::string wanted;  // a part of what is observed
  };
  // The order matters for the first two rows, because the audit checks after the loop expect the
  // jump record before the proxy command record.
  const std::vector<Row> rows = {
      {"jump chain", [&] { return refusal(inner.hops_for(entry("db"), "c1")); },
       "Admin policy does not allow connections through a jump host."},
      {"proxy command", [&] { return refusal(inner.proxy_command_for(entry("proxied"), "c2")); },
       "Admin policy does not allow proxy commands (ProxyCommand)."},
      {"agent forwarding", [&] {
         // Forwarding is treated differently from the other rules: the preparation succeeds and
         // only the option is switched off, so an error text here would fail the row.
         auto prepared = inner.prepare(entry("fwd"), PlanNone{}, Purpose::Shell, "c3", std::nullopt, "main");
         return prepared ? std::string(prepared->options.forward_agent ? "forwarded" : "not forwarded")
                         : prepared.error();
       },
       "not forwarded"},
      {"custom agent path with an agent step",
       [&] { return refusal(inner.prepare(entry("sock"), PlanNone{}, Purpose::Shell, "c4", std::nullopt, "main")); },
       "Admin policy does not allow a custom agent path."},
      {"agent listing of a path", [&] { return answer(call("agent:listIdentities", {Json{{"path", "/x"}}})); },
       R"("code":"policy")"},
      {"private key export",
       [&] {
         // No key is called "nope", yet the answer is the policy's, so the refusal does not depend
         // on finding the key.
         auto prepared = api->keys_export_private_prepare(std::vector<Json>{Json("nope"), Json(kMaster)});
         return prepared ? *prepared : answer(prepared.error());
       },
       R"("code":"policy")"},
      {"password saved in the vault",
       [&] {
         return answer(call("vault:save", {Json{{"username", "u"}, {"kind", "password"}, {"secret", "pw"}}}));
       },
       "Admin policy does not allow saving passwords in the local vault."},
      {"passphrase stored", [&] { return std::string(core->can_store() ? "stored" : "not stored"); },
       "not stored"},
      {"password save offered",
       [&] { return std::string(orv_api::ssh::ApiEnv("main", core).local_save_allowed() ? "offered" : "not offered"); },
       "not offered"},
      {"vault status", [&] { return call("vault:status").value()["recoveryPolicy"].dump(); }, R"("off")"},
      {"reveal", [&] { return answer(call("vault:reveal", {Json{{"id", "x"}, {"master", ""}, {"action", "show"}}})); },
       "Admin policy does not allow showing saved passwords."},
      {"recovery key", [&] { return answer(call("vault:recoveryCreate", {Json(kMaster)})); },
       "Admin policy does not allow creating a recovery key."},
      {"recovery with a code", [&] { return answer(call("vault:recover", {Json("code"), Json("next")})); },
       "Admin policy does not allow using the recovery key."},
      {"diagnostic level", [&] { return answer(call("diag:setLevel", {Json("info")})); },
       "The administrator policy sets the diagnostic log level."},
      {"serial", [&] { return answer(call("serial:test", {Json{{"port", "/dev/ttyS0"}}})); }, R"("code":"policy")"},
      {"tunnel", [&] { return answer(call("tunnels:open", {Json{{"serverId", "t"}, {"ruleId", "r1"}}})); },
       "Admin policy does not allow local tunnels."},
      {"local shell", [&] { return answer(call("localpty:shellStart", {Json::object()})); },
       "Admin policy does not allow local shells."},
      {"AI tool tab",
       [&] {
         // The folder exists and the acknowledgement is set, so that the request itself gives no
         // reason for a refusal.
         return answer(call("mcp:cliStart", {Json{{"kind", "codex"}, {"cwd", data.path().string()}, {"boundaryAck", true}}}));
       },
       "Admin policy does not allow this CLI."},
      {"remote desktop", [&] { return answer(call("remote:connect", {Json{{"serverId", "v1"}}})); },
       "Admin policy does not allow VNC connections."},
      {"external viewer", [&] { return answer(call("remote:openExternal", {Json("v1"), Json("tigervnc")})); },
       "Admin policy blocks VNC connections."},
  };
  for (const auto& row : rows) {
    // Looks for a part of the text, as some answers are whole JSON documents. On failure the full
    // answer is printed.
    const std::string got = row.observed();
    EXPECT_NE(got.find(row.wanted), std::string::npos) << row.what << ": " << got;
  }

  const auto jump = audit->named("ssh.jump.blocked");
  // The size is asserted because the next lines index both records. It also shows that no other
  // row left a jump record.
  ASSERT_EQ(jump.size(), 2u);
  // The record names the rule and the bastion that the refused chain would have passed through.
  EXPECT_EQ(*jump[0].fields.detail, (Json{{"rule", "allowJump"}, {"via", {"bastion"}}}));
  EXPECT_EQ(*jump[1].fields.detail, (Json{{"rule", "allowProxyCommand"}}));
  const auto forward = audit->named("agent.forward.blocked");
  // One record although two rows prepare a login that involves the agent: the custom path fails
  // outright and does not count as blocked forwarding.
  ASSERT_EQ(forward.size(), 1u);
  EXPECT_EQ((*forward[0].fields.detail)["reason"], "policy");
  EXPECT_EQ(sink->named("auth:notice").size(), 1u);
  EXPECT_EQ(audit->named("key.export.denied").size(), 1u);
  EXPECT_EQ(audit->named("vault.reveal.denied").size(), 1u);
}

// The diagnostic log is process-wide, so this runs in a child process of its
// own with a log attached to its own folder: the policy's level wins over
// the settings' at start.
void policy_level_wins(PolicyApi& fx) {
  // Runs in the child process and ends it by exit code: 2 if the log folder could not be attached,
  // 3 if the level or the lock is wrong, 0 if both are right. The log is attached before the API
  // opens, since the level is decided at start.
  orv_diag::init_early();
  if (!orv_diag::attach_dir(fx.dir.path() / "diag")) _exit(2);
  // The policy asks for "debug" and the settings for "info", so the reported level shows which of
  // them won.
  fx.write_policy(Json{{"version", 1}, {"diagnostics", {{"level", "debug"}}}});
  fx.open(Json::array(), Json{{"diag", {{"level", "info"}}}});
  const Json status = fx.call("diag:status").value();
  fx.api->shutdown();
  fx.api.reset();
  // Leaves at once, without running destructors or the rest of the test in the child. The API was
  // shut down by hand just above for that reason.
  _exit(status["level"] == "debug" && status["policyLocked"] == true ? 0 : 3);
}

TEST_F(PolicyApi, ThePolicysDiagnosticLevelWins) {
  // The default style forks the running test, and a fork carries over only the calling thread.
  // This style starts the test program afresh for the child, which suits code that runs threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts whatever the child prints, so the exit code alone decides.
  EXPECT_EXIT(policy_level_wins(*this), ::testing::ExitedWithCode(0), "");
}

TEST_F(PolicyApi, LockedValuesSurviveASettingsSave) {
  // Locks two values in different positions: the guard is also set in the settings file, the font
  // size is not.
  write_policy(Json{{"version", 1}, {"guard", {{"enabled", true}}}, {"terminal", {{"fontSize", 20}}}});
  open(Json::array(), Json{{"guard", {{"enabled", true}}}});
  Json settings = call("settings:load").value();
  // The file has no terminal section, so the 20 can only come from the policy laid over the loaded
  // settings.
  ASSERT_EQ(settings["terminal"]["fontSize"], 20);
  // Plays a client that sends back the whole document with both locked values changed.
  settings["guard"]["enabled"] = false;
  settings["terminal"]["fontSize"] = 12;
  auto saved = call("settings:save", {settings});
  // The save is accepted, not refused: the locked values are put back and the reply shows what is
  // in force.
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["guard"]["enabled"], true);
  EXPECT_EQ((*saved)["terminal"]["fontSize"], 20);
  // Reads the file itself, because a correct reply could hide a changed value on disk that would
  // take effect once the policy is gone.
  const Json stored = Json::parse(apitest::read_file(data.path() / "settings.json"));
  EXPECT_EQ(stored["guard"]["enabled"], true);
}

}  // namespace
