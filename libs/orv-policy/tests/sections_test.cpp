// The eight area sections the parser reads itself, their views and their
// document form.
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using orv_core::Json;
using policy_test::read;
using policy_test::warnings_of;
using Strings = std::vector<std::string>;

// Feeds small policy documents through the parser and checks three results: the warnings, the
// typed policy and the JSON of the info views. Later cases fill the model structs directly, so
// that clamping, defaults and refusals are tested without the parser in between. The inherited
// fixture sets the language to English before each test, because warnings and refusal messages are
// compared as exact text.
class Sections : public policy_test::English {};

TEST_F(Sections, BadMembersWarnOnceEach) {
  struct Case {
    std::string section;
    Strings warnings;
  };
  // Each section is a fragment without the outer braces. Expected warnings stand in the order of
  // the members in the document. A bad value is usually dropped, but a cacheMaxSeconds of 7200 is
  // lowered to 3600 and kept. The repeated "bitwarden" brings no warning; only "keepass" does.
  const Case cases[] = {
      {R"("externalPm":{"allowedProviders":["bitwarden","keepass","bitwarden"]})",
       {"externalPm.allowedProviders: unknown type, so it was ignored"}},
      {R"("externalPm":{"allowedProviders":"bitwarden"})",
       {"externalPm.allowedProviders: not an array, so it was ignored"}},
      {R"("externalPm":{"cacheMaxSeconds":7200})", {"externalPm.cacheMaxSeconds: reduced to 3600 seconds"}},
      {R"("externalPm":{"cacheMaxSeconds":-1})",
       {"externalPm.cacheMaxSeconds: must be an integer of 0 or more, so it was ignored"}},
      {R"("externalPm":{"cliPaths":{"bitwarden":"bw","lastpass":"/x"}})",
       {"externalPm.cliPaths.bitwarden: must be an absolute path, so it was ignored",
        "externalPm.cliPaths.lastpass: unknown type, so it was ignored"}},
      {R"("vault":{"maxIdleMinutes":30.0})",
       {"vault.maxIdleMinutes: must be an integer from 1 to 1440, so it was ignored"}},
      {R"("vault":{"maxIdleMinutes":1441,"recoveryKey":"Off"})",
       {"vault.maxIdleMinutes: must be an integer from 1 to 1440, so it was ignored",
        R"(vault.recoveryKey: must be one of "off", "optional" or "required", so it was ignored)"}},
      {R"("batch":{"maxConcurrency":51,"maxTargets":0,"export":"yes"})",
       {"batch.maxConcurrency: must be an integer from 1 to 50, so it was ignored",
        "batch.maxTargets: must be an integer of 1 or more, so it was ignored",
        "batch.export: must be true or false, so it was ignored"}},
      {R"("monitor":{"serverEnvironments":["prod","Prod"]})",
       {"monitor.serverEnvironments: must be a list chosen from prod, stage, dev, test, so it was ignored"}},
      {R"("remoteDesktop":{"audio":true,"clipboard":"all"})",
       {"remoteDesktop.audio: must be on or off, so it was ignored",
        "remoteDesktop.clipboard: must be one of off, text, both, so it was ignored"}},
      {R"("serial":{"allowedPorts":["  "],"autoLogin":true,"maxBaud":49})",
       {"serial.allowedPorts: must be a list of text values, so it was ignored",
        "serial.autoLogin: not used in this version yet, so it was ignored",
        "serial.maxBaud: must be an integer from 50 to 4000000, so it was ignored"}},
      {R"("serial":{"allowedPorts":[")" + std::string(257, 'p') + R"("]})",
       {"serial.allowedPorts: must be a list of text values, so it was ignored"}},
      {R"("portability":{"vaultExport":0,"other":true})",
       {"portability.vaultExport: must be true or false, so it was ignored",
        "portability.other: unknown entry, so it was ignored"}},
      {R"("auth":{"allowAgentForward":"no"})",
       {"auth.allowAgentForward: must be true or false, so it was ignored"}},
      {R"("vault":[])", {"vault: not an object, so it was ignored"}},
  };
  for (const auto& c : cases) {
    // Adds the version and the braces around the fragment. warnings_of() also expects a policy to
    // come back, so each case shows that a bad member does not cost the whole document. Comparing
    // whole lists makes an extra, missing or reordered warning fail.
    EXPECT_EQ(warnings_of(R"({"version":1,)" + c.section + "}"), c.warnings) << c.section;
  }
}

TEST_F(Sections, ValuesAsTaken) {
  // Values here are unusual but mostly acceptable: padded text, a whole number written as 600.0,
  // repeated entries and two spellings of the agent forwarding member. Only "keepass" is unknown.
  const auto r = read(R"({"version":1,
    "externalPm":{"allowedProviders":["bitwarden","keepass","bitwarden"],"cacheMaxSeconds":600.0,
                  "cliPaths":{"bitwarden":"  C:/Tools/bw.exe ","1password":"\\\\server\\op"}},
    "monitor":{"serverEnvironments":["prod","prod"]},
    "auth":{"allowAgentForward":false,"allowAgentForwarding":true},
    "serial":{"allowedPorts":[" COM[1-4] "],"maxBaud":115200},
    "remoteDesktop":{"drives":"off","audio":"off"}})");
  // Must stop the test on failure, since the lines below dereference the policy.
  ASSERT_TRUE(r.policy);
  const auto& pm = *r.policy->external_pm;
  // Three entries become one: "keepass" is unknown and the second "bitwarden" is merged with the
  // first.
  EXPECT_EQ(pm.allowed_providers, Strings{"bitwarden"});
  // 600.0 counts as an integer here, while vault.maxIdleMinutes refuses 30.0.
  EXPECT_EQ(pm.cache_max_seconds, 600u);
  // The surrounding spaces are trimmed before the path is kept. A drive letter with forward
  // slashes passes as absolute, and so does the server path below.
  EXPECT_EQ(pm.cli_paths.at("bitwarden"), "C:/Tools/bw.exe");
  // The raw string hands its backslashes to the JSON parser unchanged, which unescapes them to
  // \\server\op. The literal here comes to the same text by C++ escaping.
  EXPECT_EQ(pm.cli_paths.at("1password"), "\\\\server\\op");
  // Repeats are kept in this list, unlike in allowedProviders.
  EXPECT_EQ(r.policy->monitor->server_environments, (Strings{"prod", "prod"}));
  // With both spellings present and in conflict, the value of allowAgentForwarding is the one
  // taken. The next check shows that allowAgentForward alone fills the same field.
  EXPECT_EQ(r.policy->auth->allow_agent_forwarding, true);
  EXPECT_EQ(read(R"({"version":1,"auth":{"allowAgentForward":false}})").policy->auth->allow_agent_forwarding,
            false);
  EXPECT_EQ(r.policy->serial->allowed_ports, Strings{"COM[1-4]"});
  EXPECT_TRUE(r.policy->remote_desktop->drives_off);

  const Json info = r.info.to_json();
  // The view gives only the names that have a path, sorted: "1password" comes first although the
  // document sets "bitwarden" first.
  EXPECT_EQ(info["externalPm"]["cliPathsLocked"], Json({"1password", "bitwarden"}));
  // The text "off" turns into a boolean in the view.
  EXPECT_EQ(info["remoteDesktop"]["audio"], false);
  // An empty list must stay an empty array, because a list that was never set shows as null.
  EXPECT_EQ(read(R"({"version":1,"externalPm":{"allowedProviders":[]}})")
                .info.to_json()["externalPm"]["allowedProviders"],
            Json::array());
}

TEST_F(Sections, EmptySectionsArePresentAndShowTheirDefaults) {
  const auto r = read(R"({"version":1,"batch":{},"externalPm":{},"vault":{}})");
  ASSERT_TRUE(r.policy);
  // The sections survive as present though nothing was set in them. externalPm writes out its four
  // defaults, while vault and batch stay empty objects.
  EXPECT_EQ(r.policy->to_value(),
            Json::parse(R"({"version":1,"externalPm":{"requireExternal":false,"allowLocalFallback":true,
                "allowWrite":true,"cacheMaxSeconds":600},"vault":{},"batch":{}})"));
  const Json info = r.info.to_json();
  // The view fills in what the document form leaves out. An unset maxTargets shows as null,
  // whereas an unset maxIdleMinutes is absent from the vault view below.
  EXPECT_EQ(info["batch"], Json::parse(R"({"allowed":true,"maxTargets":null,"maxConcurrency":50,"export":true,
                                           "history":"full"})"));
  EXPECT_EQ(info["vault"], Json::parse(R"({"allowReveal":true,"recoveryKey":"optional"})"));
}

TEST_F(Sections, ViewsClampWhatTheModelHolds) {
  using namespace orv_policy::model;
  // Set directly, a number outside 1 to 50 can reach the view, which moves it to the nearest
  // bound: 0 gives 1, 51 gives 50 and 7 stays.
  for (auto [given, shown] : {std::pair{0u, 1u}, {51u, 50u}, {7u, 7u}}) {
    BatchPolicy b;
    b.max_concurrency = given;
    EXPECT_EQ(b.info().max_concurrency, shown);
  }
  // The bounds are 1 and 16, so 17 shows as 16.
  for (auto [given, shown] : {std::pair{0, 1u}, {17, 16u}}) {
    RemotePolicy r;
    r.max_monitors = static_cast<std::uint8_t>(given);
    EXPECT_EQ(r.info().max_monitors, shown);
  }
  // An unset value shows the default of 4, not the upper bound of 16.
  EXPECT_EQ(RemotePolicy{}.info().max_monitors, 4u);
  // Here 4 is the upper bound: 7 shows as 4 and 2 is unchanged.
  for (auto [given, shown] : {std::pair{2u, 2u}, {7u, 4u}}) {
    orv_policy::jumpfwd::SshPolicy s;
    s.max_jump_depth = given;
    EXPECT_EQ(s.info().max_jump_depth, shown);
  }
  // Switching one flag off must leave the unset ones at their default of true.
  PortabilityPolicy p;
  p.vault_export = false;
  AdminPolicy admin;
  admin.portability = p;
  EXPECT_FALSE(admin.portability_flags().vault_export);
  EXPECT_TRUE(admin.portability_flags().settings_export);
}

TEST_F(Sections, InactiveInfoIsEveryAreaAtItsDefault) {
  const Json inactive = orv_policy::model::PolicyInfo::inactive("/etc/varnhelm/policy.json").to_json();
  Json expected = Json::parse(R"({"path":"/etc/varnhelm/policy.json","active":false,"locked":[],
    "portability":{"settingsExport":true,"settingsImport":true,"vaultExport":true,"vaultImport":true,
                   "importFromOtherTools":true,"securitySettingsImport":true},
    "externalPm":{"allowedProviders":null,"requireExternal":false,"allowLocalFallback":true,"allowWrite":true,
                  "cacheMaxSeconds":600,"cliPathsLocked":[]},
    "vault":{"allowReveal":true,"recoveryKey":"optional"},
    "batch":{"allowed":true,"maxTargets":null,"maxConcurrency":50,"export":true,"history":"full"},
    "monitor":{"allowed":true},
    "auth":{"allowAgentForwarding":true,"allowCustomAgentPath":true,"allowPrivateKeyExport":true},
    "remoteDesktop":{"allowVnc":true,"allowRdp":true,"clipboard":"both","externalViewer":true,"requireTunnel":false,
                     "allowUnencryptedVnc":true,"requireNla":false,"audio":true,"multiMonitor":true,"maxMonitors":4},
    "serial":{"allow":true,"forceTextLog":false,"forceTimestamps":false},
    "jump":{"allowJump":true,"allowedJumpServers":[],"maxJumpDepth":4,"allowProxyCommand":true},
    "tunnels":{"allowLocal":true,"allowRemote":true,"allowDynamic":true,"allowNonLoopbackBind":true,
               "allowedTargetPorts":[],"allowedBindPorts":[],"maxTunnels":0,"auditConnections":false}})");
  // These two areas are taken from default-built policies, so the test checks that they are
  // present, in place and at their defaults, but not what those defaults are. The assignments
  // append members, so their order matters to the text comparison below.
  expected["ai"] = orv_policy::ai::AiPolicy{}.info().to_json();
  expected["guard"] = orv_policy::guard::GuardPolicy{}.info().to_json();
  expected["terminalLocal"] = Json::parse(R"({"enabled":true,"allowedShells":[]})");
  EXPECT_EQ(inactive.dump(), expected.dump());  // member order included
  const Json failed = orv_policy::model::PolicyInfo::failed("p", "bad").to_json();
  // Looked up by position, so the test fails if "error" is no longer the third member.
  EXPECT_EQ(std::next(failed.begin(), 2).key(), "error");
}

TEST_F(Sections, SerialRefusals) {
  using orv_policy::model::SerialPolicy;
  SerialPolicy s;
  // One plain name and one pattern, to cover both kinds of entry. A refusal names the setting that
  // caused it; no refusal means the port may be opened.
  s.allowed_ports = Strings{"com3", "COM[1-2]"};
  s.max_baud = 115200;
  // The device prefix and the letter case are ignored, so this matches "com3". The next check
  // matches the pattern and uses exactly the highest permitted speed.
  EXPECT_FALSE(s.refusal("\\\\.\\COM3", 9600));
  EXPECT_FALSE(s.refusal("com2", 115200));
  EXPECT_EQ(s.refusal("com5", 9600)->key, "allowedPorts");
  EXPECT_EQ(s.refusal("com5", 9600)->message, "Admin policy does not allow port com5.");
  // The port is allowed, so the speed decides: 115201 is one above the limit.
  EXPECT_EQ(s.refusal("com3", 115201)->key, "maxBaud");
  // An empty list matches no port, so even com3 is refused now.
  s.allowed_ports = Strings{};
  EXPECT_EQ(s.refusal("com3", 9600)->key, "allowedPorts");
  // The list is still empty and would refuse too, so this shows that "allow" is checked before it.
  s.allow = false;
  EXPECT_EQ(s.refusal("com3", 1)->key, "allow");
}

}  // namespace
