// The areas with readers of their own: tunnels and jump chains, the guard,
// diagnostics and local shells; the shared wildcard match; and the whole
// policy written back and read again.
#include <gtest/gtest.h>

#include "orv_policy/failclosed.hpp"
#include "support.hpp"

namespace {

using orv_core::Json;
using orv_policy::glob_match;
using policy_test::read;
using policy_test::warnings_of;
using Strings = std::vector<std::string>;

class Areas : public policy_test::English {};

// Plain TEST is enough here, as only booleans are compared and no message text.
TEST(Glob, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Case is ignored and the pattern must cover the whole text. A bracket without a usable closing
  // one is literal, as in "[]x" and "[ab". A trailing dash is an ordinary member of the set, and
  // "!" does not negate: "[!a]" matches "!" or "a", not "b". The last row has many stars and no
  // final b to find, a shape on which naive backtracking takes exponential time.
  const Case cases[] = {
      {"*", "", true},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"[]x", "[]x", true},
      {"[]x", "x", false},
      {"[ab", "[ab", true},
      {"[a-]", "a", true},
      {"[a-]", "-", true},
      {"[!a]", "!", true},
      {"[!a]", "b", false},
      {"COM[1-4]", "com2", true},
      {"COM[1-4]", "com5", false},
      {"b?s", "bus", true},
      {"b?s", "bs", false},
      {"wsl*", "WSL-Ubuntu", true},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Reads whole documents, so these warnings carry the section name and follow the order of the
// document. One bad port such as "web" refuses the entire list with a single warning.
TEST_F(Areas, TunnelsAndSshReadLeniently) {
  struct Case {
    std::string section;
    Strings warnings;
  };
  const Case cases[] = {
      {R"("tunnels":{"allowedTargetPorts":["22","web"]})",
       {R"(tunnels.allowedTargetPorts: must be a list like "5432" or "8000-8999", so it was ignored)"}},
      {R"("tunnels":{"maxTunnels":10001})",
       {"tunnels.maxTunnels: must be an integer from 0 to 10000, so it was ignored"}},
      {R"("tunnels":{"maxTunnels":2.5,"allowLocal":"no"})",
       {"tunnels.maxTunnels: must be an integer from 0 to 10000, so it was ignored",
        "tunnels.allowLocal: must be true or false, so it was ignored"}},
      {R"("ssh":{"allowedJumpServers":["  "],"maxJumpDepth":9,"allowAgent":true})",
       {"ssh.allowedJumpServers: must be a list of text values, so it was ignored",
        "ssh.maxJumpDepth: must be an integer from 1 to 8, so it was ignored",
        "ssh.allowAgent: unknown entry, so it was ignored"}},
      {R"("ssh":3)", {"ssh: not an object, so it was ignored"}},
  };
  // Each case is a bare section, spliced in after the version to make a full document.
  for (const auto& c : cases)
    EXPECT_EQ(warnings_of(R"({"version":1,)" + c.section + "}"), c.warnings) << c.section;
}

TEST_F(Areas, PortRangesAndLoopbackHosts) {
  using orv_policy::jumpfwd::is_loopback_host;
  using orv_policy::jumpfwd::parse_port_range;
  // A leading plus, blanks around either number and leading zeros are all tolerated.
  for (const char* ok : {"22", "+443", " 8000 - 8999 ", "0080"}) EXPECT_TRUE(parse_port_range(ok)) << ok;
  // 0 and 65536 sit just outside the valid ports. Reversed and half-open ranges are refused, not
  // swapped or completed.
  for (const char* bad : {"0", "65536", "9000-8000", "80-", "-80", "1-2-3", "web", ""}) {
    EXPECT_FALSE(parse_port_range(bad)) << bad;
  }
  // Accepts brackets around an IPv6 address, any case, and the whole 127.x.x.x block, not just
  // 127.0.0.1.
  for (const char* yes : {"[::1]", "LOCALHOST", "127.8.9.10"}) EXPECT_TRUE(is_loopback_host(yes)) << yes;
  for (const char* no : {"0.0.0.0", "", "::", "localhost.localdomain", "::ffff:127.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(no)) << no;
  }
}

// Only the first broken rule is reported, in the order tunnel kind, bind address, bind port,
// target port. Each call below gets one step further than the one before it.
TEST_F(Areas, TunnelRefusalsInOrder) {
  const auto t = read(R"({"version":1,"tunnels":{"allowLocal":false,"allowNonLoopbackBind":false,
      "allowedBindPorts":["8000-8999"],"allowedTargetPorts":["5432"]}})")
                     .policy->tunnels_effective();
  // Breaks two rules, the kind and the bind address; the kind is the one named.
  EXPECT_EQ(t.refusal("local", "0.0.0.0", 8000, 5432)->key, "allowLocal");
  EXPECT_EQ(t.refusal("local", "0.0.0.0", 8000, 5432)->message, "Admin policy does not allow local tunnels.");
  EXPECT_FALSE(t.kind_refusal("Local"));
  EXPECT_EQ(t.refusal("remote", "0.0.0.0", 8000, 5432)->key, "allowNonLoopbackBind");
  // "::1" passes as loopback, so the check moves on to port 9000, which lies outside 8000-8999.
  EXPECT_EQ(t.refusal("remote", "::1", 9000, 5432)->key, "allowedBindPorts");
  // Bind port 0 asks the system to pick a free port, so there is no number to hold against the
  // list.
  EXPECT_FALSE(t.refusal("remote", "::1", 0, 5432));
  // 8080 is in the bind range, which leaves target port 22 as the first thing to refuse.
  EXPECT_EQ(t.refusal("dynamic", "127.0.0.1", 8080, 22)->message,
            "Admin policy does not allow a tunnel to target port 22.");
  // A dynamic tunnel has no fixed target; without a port the target list is not consulted.
  EXPECT_FALSE(t.refusal("dynamic", "127.0.0.1", 8080, std::nullopt));
  // An empty port list puts no limit on ports, so even port 1 is allowed.
  EXPECT_TRUE(read(R"({"version":1,"tunnels":{"allowedBindPorts":[]}})")
                  .policy->tunnels_effective()
                  .refusal("local", "::1", 1, 1) == std::nullopt);
}

TEST_F(Areas, JumpChainRefusals) {
  const auto ssh = read(R"({"version":1,"ssh":{"allowedJumpServers":["bastion-*"],"maxJumpDepth":6}})")
                       .policy->ssh_effective();
  // The document form keeps the 6 that was written, although the limit enforced further down is 4.
  EXPECT_EQ(ssh.to_value()["maxJumpDepth"], 6);
  // "Bastion-01" matches the pattern regardless of case, so the refusal names the second host.
  const auto refused = ssh.chain_refusal({"Bastion-01", "db-gw"});
  EXPECT_EQ(refused->key, "allowedJumpServers");
  EXPECT_EQ(refused->message, "Admin policy does not allow this jump host (db-gw).");
  // Five hops to permitted hosts, so only the depth can fail. Five is below the configured 6,
  // which shows that the limit of 4 is applied on top.
  const auto deep = ssh.chain_refusal(Strings(5, "bastion-1"));
  EXPECT_EQ(deep->key, "maxJumpDepth");
  EXPECT_EQ(deep->message, "Admin policy limits jump host chains to 4 hops.");
  orv_policy::jumpfwd::SshPolicy off;
  off.allow_jump = false;
  off.allow_proxy_command = false;
  // A direct connection has an empty chain and is not refused even where jumping is switched off.
  EXPECT_FALSE(off.chain_refusal({}));
  EXPECT_EQ(off.chain_refusal({"a"})->key, "allowJump");
  EXPECT_EQ(off.proxy_command_refusal()->key, "allowProxyCommand");
}

TEST_F(Areas, GuardSection) {
  struct Case {
    std::string guard;
    Strings warnings;
  };
  // An unknown environment and an unsuitable action share one message, told apart by the key in
  // its path. In disableBuiltin the 3 and the empty text each earn a warning, while the repeated
  // "a" is dropped silently. The keys agent and mcp raise no warning, unlike x.
  const Case cases[] = {
      {R"({"minAction":{"prod":"allow","qa":"block"}})",
       {"guard.minAction.prod: the environment must be prod, stage, dev, test, local or unset and the action "
        "must be "
        "warn, confirm, typeName or block, so it was ignored",
        "guard.minAction.qa: the environment must be prod, stage, dev, test, local or unset and the action "
        "must be "
        "warn, confirm, typeName or block, so it was ignored"}},
      {R"({"onUncertain":"ConfirmOnProd","auditCommandText":"plain"})",
       {"guard.onUncertain: must be allow or confirmOnProd, so it was ignored",
        "guard.auditCommandText: must be one of masked, hash, full, so it was ignored"}},
      {R"({"disableBuiltin":["a","a",3,""],"rules":{},"agent":1,"mcp":1,"x":1})",
       {"guard.disableBuiltin: only rule IDs are allowed, so some entries were ignored",
        "guard.disableBuiltin: only rule IDs are allowed, so some entries were ignored",
        "guard.rules: not a list, so it was ignored", "guard.x: unknown entry, so it was ignored"}},
  };
  for (const auto& c : cases) EXPECT_EQ(warnings_of(R"({"version":1,"guard":)" + c.guard + "}"), c.warnings);

  const auto g = read(R"({"version":1,"guard":{"enabled":false,"blockProd":true,"allowExceptions":false,
      "minAction":{"prod":"block","dev":"warn"},"onUncertain":"allow","disableBuiltin":["a","a"]}})")
                     .policy->guard_effective();
  EXPECT_EQ(g.disable_builtin, Strings{"a"});
  // Setting enabled to false does not lock it, so it is missing here, and so is disableBuiltin.
  // The names are not always the document's keys: allowExceptions is reported as guard.exceptions.
  EXPECT_EQ(g.locked(), (Strings{"guard.blockProd", "guard.exceptions", "guard.minAction.prod",
                                 "guard.minAction.dev", "guard.onUncertain"}));
  const Json view = g.info().to_json();
  // The view shows null although the document said false.
  EXPECT_EQ(view["enabled"], nullptr);
  // The view sorts environments by name, whereas the locked keys above list prod before dev.
  EXPECT_EQ(view["minAction"].begin().key(), "dev");
  EXPECT_EQ(orv_policy::guard::GuardPolicy{}.info().to_json(),
            Json::parse(R"({"enabled":null,"blockProd":null,"allowUserRules":true,"allowDisableBuiltin":true,
                "allowExceptions":true,"allowSnooze":true,"allowServerOff":true,"minAction":{},"onUncertain":null,
                "auditCommandText":"masked","rules":[],"disableBuiltin":[]})"));
}

TEST_F(Areas, GuardRulesGoThroughTheEngine) {
  std::string rules = "[";
  // Builds rules admin.r0 to admin.r200, valid apart from being one more than the 200 that are
  // kept. The last is the one dropped, and its warning names it by id.
  for (int i = 0; i < 201; ++i) {
    rules += (i ? "," : "") + std::string(R"({"id":"admin.r)") + std::to_string(i) +
             R"(","name":"r","severity":"danger","mode":"text","pattern":"x"})";
  }
  rules += "]";
  const auto r = read(R"({"version":1,"guard":{"rules":)" + rules + "}}");
  EXPECT_EQ(r.policy->guard->rules.size(), 200u) << r.info.warnings->front();
  // Must stop the test on a wrong count, because the next lines read the first warning.
  ASSERT_EQ(r.info.warnings->size(), 1u);
  EXPECT_TRUE(r.info.warnings->front().starts_with("guard.rules[admin.r200]: ")) << r.info.warnings->front();
  EXPECT_TRUE(r.info.warnings->front().ends_with(" allowed. This rule was ignored"))
      << r.info.warnings->front();
  // The third rule has no id, so its warning names it by position, counted from one. The two rules
  // before it survive.
  const auto nameless = read(R"({"version":1,"guard":{"rules":[
      {"id":"admin.a","name":"a","severity":"danger","mode":"text","pattern":"a"},{"id":"admin.b","name":"b","severity":"danger","mode":"text","pattern":"b"},
      {"mode":"bogus"}]}})");
  ASSERT_EQ(nameless.info.warnings->size(), 1u);
  EXPECT_TRUE(nameless.info.warnings->front().starts_with("guard.rules[#3]: "))
      << nameless.info.warnings->front();
  // The surviving rules are enough to lock the setting; a refused rule does not undo that.
  EXPECT_EQ(nameless.info.locked, Strings{"guard.rules"});
}

// The strict form raises a weaker action but does not lower a stronger one: "confirm" on prod
// becomes "typeName", while "block" stays.
TEST_F(Areas, StrictGuard) {
  using orv_policy::guard::GuardPolicy;
  using orv_policy::guard::strict_guard;
  GuardPolicy block;
  block.min_action["prod"] = "block";
  EXPECT_EQ(strict_guard(block).min_action.at("prod"), "block");
  block.min_action["prod"] = "confirm";
  EXPECT_EQ(strict_guard(block).min_action.at("prod"), "typeName");
  // With no guard section at all, the strict form still switches the guard on and the ways around
  // it off.
  const GuardPolicy none = strict_guard(std::nullopt);
  EXPECT_EQ(none.enabled, true);
  EXPECT_EQ(none.audit_command_text, "hash");
  EXPECT_EQ(none.allow_snooze, false);
  EXPECT_EQ(none.allow_server_off, false);
  EXPECT_FALSE(none.allow_user_rules);
}

TEST_F(Areas, DiagnosticsAndLocalShells) {
  // The level is trimmed, but the loop below shows that its case matters.
  EXPECT_EQ(read(R"({"version":1,"diagnostics":{"level":" debug "}})").policy->diagnostics->level, "debug");
  // Each item is a complete JSON value, quotes included where it is text, so the bare 2 tests a
  // wrong type.
  for (const char* bad : {R"("DEBUG")", "2", R"("verbose")"}) {
    EXPECT_EQ(warnings_of(std::string(R"({"version":1,"diagnostics":{"level":)") + bad + "}}"),
              Strings{"diagnostics.level: invalid value, so it was ignored"});
  }
  const auto unknown = read(R"({"version":1,"diagnostics":{"x":1}})");
  // A section holding only an unknown entry locks nothing.
  EXPECT_TRUE(unknown.info.locked.empty());
  EXPECT_EQ(*unknown.info.warnings, Strings{"diagnostics.x: unknown entry, so it was ignored"});

  EXPECT_EQ(warnings_of(R"({"version":1,"terminal":{"local":"off"}})"),
            Strings{"terminal.local: not an object, so it was ignored"});
  // Shell names use wildcard patterns and ignore case, as both checks that follow rely on.
  const auto shells = read(R"({"version":1,"terminal":{"local":{"allowedShells":["pwsh","wsl*"]}}})")
                          .policy->local_shell_effective();
  EXPECT_TRUE(shells.allows("PWSH"));
  EXPECT_TRUE(shells.allows("wsl-ubuntu"));
  EXPECT_EQ(shells.refusal("cmd")->key, "allowedShells");
  // Once a list is set, a shell without a name is refused, not let through.
  EXPECT_EQ(shells.refusal("")->key, "allowedShells");
  orv_policy::localshell::LocalShellPolicy off{Strings{"pwsh"}, false};
  // "pwsh" is on the list, so the answer shows that the master switch is tested first.
  EXPECT_EQ(off.refusal("pwsh")->key, "enabled");
  EXPECT_EQ(off.refusal("pwsh")->message, "Admin policy does not allow local shells.");
  // An empty list restricts nothing, and an unset switch counts as enabled.
  EXPECT_TRUE((orv_policy::localshell::LocalShellPolicy{Strings{}, std::nullopt}.allows("cmd")));
}

TEST_F(Areas, ToValueReadsBackToTheSamePolicy) {
  // Has a value for every section, chosen so that none is refused: a warning on either reading
  // would mean that the writer and the reader disagree. A new section or field belongs here too.
  const char* doc = R"({"version":1,
    "logging":{"level":"detailed"},"terminal":{"fontSize":16,"local":{"enabled":false,"allowedShells":["bash"]}},
    "minRetentionDays":90,"onError":"closed","message":"Ask IT",
    "portability":{"vaultImport":false},
    "externalPm":{"allowedProviders":["1password"],"requireExternal":true,"cliPaths":{"bitwarden":"/usr/bin/bw"}},
    "vault":{"allowReveal":false,"maxIdleMinutes":5,"recoveryKey":"required"},
    "batch":{"allowed":true,"maxTargets":9,"maxConcurrency":3,"export":false,"history":"summary"},
    "monitor":{"allowed":true,"minIntervalSec":10,"serverEnvironments":["dev"]},
    "auth":{"allowAgentForwarding":false,"allowCustomAgentPath":true,"allowPrivateKeyExport":false},
    "remoteDesktop":{"allowVnc":false,"clipboard":"text","drives":"off","audio":"on","maxMonitors":2},
    "serial":{"allow":true,"allowedPorts":["COM1"],"maxBaud":9600,"forceTextLog":true},
    "ssh":{"allowJump":true,"allowedJumpServers":["b*"],"maxJumpDepth":6},
    "tunnels":{"allowRemote":false,"allowedBindPorts":["80"],"maxTunnels":0,"auditConnections":true},
    "ai":{"enabled":true,"maxContextLines":500,"redact":{"emails":true},"agent":{},
          "presetProfiles":[{"name":"n","provider":"openai","baseUrl":"","model":"m"}],
          "mcp":{"allowedClients":[],"maxClients":4}},
    "guard":{"enabled":true,"minAction":{"prod":"block"},"disableBuiltin":["x"],
             "rules":[{"id":"admin.r","name":"r","severity":"danger","mode":"text","pattern":"rm"}]},
    "diagnostics":{"level":"trace"}})";
  const auto first = read(doc);
  ASSERT_TRUE(first.policy);
  // The warning list is absent, not empty, when nothing was refused. The streamed front() is
  // evaluated only if the check fails, which is the case where the list exists.
  EXPECT_FALSE(first.info.warnings) << first.info.warnings->front();
  const Json written = first.policy->to_value();
  const auto again = orv_policy::parse::parse_policy_value(written, "copy");
  ASSERT_TRUE(again.policy);
  EXPECT_FALSE(again.info.warnings) << again.info.warnings->front();
  EXPECT_EQ(*again.policy, *first.policy);
  // Writing the copy again gives the same JSON, so repeated saves do not drift.
  EXPECT_EQ(again.policy->to_value(), written);
  // The local shell is a policy of its own in memory but is written inside terminal, after the
  // preset settings such as fontSize.
  EXPECT_EQ(written["terminal"].back(), Json::parse(R"({"enabled":false,"allowedShells":["bash"]})"));
  EXPECT_EQ(written["ai"]["maxContextLines"], 500);
  // Same setting, two forms: 500 is stored and written, while the info view shows the capped 200.
  EXPECT_EQ(first.info.to_json()["ai"]["maxContextLines"], 200);

  orv_policy::model::AdminPolicy only_local;
  only_local.local_shell = orv_policy::localshell::LocalShellPolicy{std::nullopt, false};
  EXPECT_EQ(only_local.to_value(), Json::parse(R"({"version":1,"terminal":{"local":{"enabled":false}}})"));
  // Without any setting in it, the shell policy must not leave an empty terminal section behind.
  only_local.local_shell = orv_policy::localshell::LocalShellPolicy{};
  EXPECT_EQ(only_local.to_value(), Json::parse(R"({"version":1})"));
}

// The merge keeps what the candidate restricts, fills in the strict values and, where both set the
// same thing, takes the tighter one.
TEST_F(Areas, MergeWithStrict) {
  using orv_policy::failclosed::merge_with_strict;
  using orv_policy::failclosed::strict_policy;
  const auto candidate = read(R"({"version":1,"minRetentionDays":30,
      "logging":{"dir":"/var/audit","level":"basic"},
      "externalPm":{"allowedProviders":["bitwarden","1password"]},
      "vault":{"recoveryKey":"off"},"batch":{"maxTargets":3},
      "ssh":{"allowedJumpServers":["b*"]},"terminal":{"local":{"allowedShells":["bash"]}}})")
                             .policy;
  const auto merged = merge_with_strict(candidate);
  // The candidate's 30 days are raised to the strict 90.
  EXPECT_EQ(merged.min_retention_days, 90u);
  EXPECT_EQ(merged.on_error, orv_policy::model::FailMode::Closed);
  // Compared as text, so member order counts: the candidate's own keys stay first, with level
  // raised from basic in place, and the strict additions follow.
  EXPECT_EQ(merged.presets[0]->dump(),
            R"({"dir":"/var/audit","level":"detailed","enabled":true,"hashChain":true})");
  EXPECT_EQ(merged.external_pm->allowed_providers, (Strings{"bitwarden", "1password"}));
  EXPECT_FALSE(merged.external_pm->allow_write);
  // "off" is raised to optional, not to required.
  EXPECT_EQ(merged.vault->recovery_key, orv_policy::model::RecoveryKeyPolicy::Optional);
  // The strict form has nothing for batch, so the candidate's limit passes through untouched.
  EXPECT_EQ(merged.batch->max_targets, 3u);
  EXPECT_EQ(merged.ssh->allowed_jump_servers, Strings{"b*"});
  EXPECT_EQ(merged.ssh->allow_proxy_command, false);
  EXPECT_EQ(merged.local_shell->allowed_shells, Strings{"bash"});
  EXPECT_EQ(merged.local_shell->enabled, false);
  EXPECT_EQ(merged.tunnels->allow_local, false);
  EXPECT_EQ(merged.remote_desktop->allow_rdp, false);
  EXPECT_EQ(merged.ai->enabled, false);
  EXPECT_EQ(merged.guard->enabled, true);

  // The opposite direction: 365 days and a required recovery key are already stricter than the
  // strict form and must survive.
  auto long_retention = *candidate;
  long_retention.min_retention_days = 365;
  long_retention.vault->recovery_key = orv_policy::model::RecoveryKeyPolicy::Required;
  const auto kept = merge_with_strict(long_retention);
  EXPECT_EQ(kept.min_retention_days, 365u);
  EXPECT_EQ(kept.vault->recovery_key, orv_policy::model::RecoveryKeyPolicy::Required);

  const auto alone = merge_with_strict(std::nullopt);
  EXPECT_EQ(alone.min_retention_days, 90u);
  // Here the mode is unset, while the merge with a candidate above set it to Closed.
  EXPECT_FALSE(alone.on_error);
  EXPECT_EQ(alone, strict_policy(0));
  // Without a candidate no batch section appears, as the strict form does not create one.
  EXPECT_FALSE(alone.batch);
  EXPECT_EQ(orv_policy::failclosed::locked_keys(alone).front(), "logging.enabled");
}

TEST_F(Areas, LockedKeysOfATerminalPresetAlone) {
  const auto p = read(R"({"version":1,"terminal":{"fontSize":16}})").policy;
  // Preset settings lock one by one under section and member name, so a lone fontSize does not
  // lock the whole terminal section.
  EXPECT_EQ(orv_policy::failclosed::locked_keys(*p), Strings{"terminal.fontSize"});
}

}  // namespace
