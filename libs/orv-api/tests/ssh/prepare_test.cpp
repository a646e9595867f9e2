// Preparing a connection: jump chains, proxy commands, secrets from the vault
// and the options handed to the connection entry.
#include <gtest/gtest.h>

#include "orv_ssh/plan.hpp"
#include "ssh/fixture.hpp"

namespace {

using namespace sshtest;
using orv_api::ssh::PlanExternal;
using orv_api::ssh::PlanNone;
using orv_api::ssh::PlanStored;
using orv_ssh::records::Purpose;
using orv_vault::types::VaultKind;

// Checks how a catalogue server turns into what a connection is opened with: its hops, its proxy
// command, its secret plan and the final options. The tests write their own catalogue with open()
// and then question the functions directly, with no sshd running. The secret plan links two of the
// stages: secret_for picks it from the vault, and prepare takes it along with the server entry.
// Steps inside a test build on each other through the shared core, as when the vault is locked or
// a legacy host is noted, so their order matters.
class SshPrepare : public SshApi {};

// Reduces the hops to their ids, so that one comparison covers both their number and their order.
std::vector<std::string> ids(const std::vector<ServerEntry>& hops) {
  std::vector<std::string> out;
  for (const auto& h : hops) out.push_back(h.id());
  return out;
}

// The list starts with the hop reached first and leaves out the target: "t" goes via h2 and h2 via
// h1, which gives h1, h2.
TEST_F(SshPrepare, HopsResolveInConnectionOrderAndRefuseBrokenChains) {
  Json list = Json::array();
  list.push_back(server("a", "10.0.0.1", 22));
  list.push_back(server("h1", "10.0.0.2", 22));
  list.push_back(server("h2", "10.0.0.3", 22, via("h1")));
  list.push_back(server("t", "10.0.0.4", 22, via("h2")));
  list.push_back(server("loop1", "10.0.1.1", 22, via("loop2")));
  list.push_back(server("loop2", "10.0.1.2", 22, via("loop1")));
  list.push_back(server("lost", "10.0.1.3", 22, via("gone")));
  list.push_back(server("c1", "10.0.2.1", 22));
  // Builds c2 via c1, c3 via c2 and c4 via c3. With these, d5 has exactly the four hops allowed,
  // and e6, which goes via d5, has five and is refused.
  for (int i = 2; i <= 4; ++i) {
    list.push_back(server("c" + std::to_string(i), "10.0.2." + std::to_string(i), 22, via("c" + std::to_string(i - 1))));
  }
  list.push_back(server("d5", "10.0.2.5", 22, via("c4")));
  list.push_back(server("e6", "10.0.2.6", 22, via("d5")));
  open(list);

  struct Case {
    std::string id;
    std::vector<std::string> hops;
    // Empty when the chain should resolve; otherwise the full text of the refusal, and `hops` is
    // not looked at.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a", {}, ""},
      {"t", {"h1", "h2"}, ""},
      {"d5", {"c1", "c2", "c3", "c4"}, ""},
      {"e6", {}, "A jump host chain can have at most 4 hops."},
      {"loop1", {}, "The jump hosts go through each other, which creates a loop."},
      {"lost", {}, "Jump host not found."},
  };
  for (const auto& c : cases) {
    auto hops = inner->hops_for(entry(c.id), "conn");
    if (c.error.empty()) {
      ASSERT_TRUE(hops) << c.id << ": " << hops.error();
      EXPECT_EQ(ids(*hops), c.hops) << c.id;
    } else {
      ASSERT_FALSE(hops) << c.id;
      EXPECT_EQ(hops.error(), c.error) << c.id;
    }
  }

  // A server being edited resolves with its unsaved version: a new one (no
  // id yet), and a saved one whose jump host is being changed.
  ServerEntry fresh(server("", "10.0.0.9", 22, via("h2")));
  // The empty id does no harm, because the walk starts from the "via" of the entry passed in and
  // needs the catalogue just for the hops.
  EXPECT_EQ(ids(inner->hops_for(fresh, "conn").value()), (std::vector<std::string>{"h1", "h2"}));
  ServerEntry edited = entry("t");
  // The saved "t" still goes via h2 and would give h1, h2. Getting h1 alone shows that the passed
  // entry counts, not the saved record of the same id.
  edited.json()["via"]["serverId"] = "h1";
  EXPECT_EQ(ids(inner->hops_for(edited, "conn").value()), (std::vector<std::string>{"h1"}));
  // Neither the loop, the missing host nor the overlong chain above leaves this audit record.
  EXPECT_TRUE(audit->named("ssh.jump.blocked").empty());
}

TEST_F(SshPrepare, ProxyCommandNeedsTheSettingAndAReview) {
  open(Json::array());
  // Rewrites settings.json after open() has run, so the cases hold only if the switch follows the
  // current file. A null section leaves "ssh" out altogether.
  const auto settings_with = [&](Json ssh) {
    Json s = Json::object();
    if (!ssh.is_null()) s["ssh"] = std::move(ssh);
    apitest::write_file(data.path() / "settings.json", s.dump());
  };
  // The expected texts are rendered from their message keys, so a change of wording does not break
  // the test.
  const std::string off = orv_i18n::Msg("be.api.ssh.proxyCommandOff").render();
  const std::string unreviewed = orv_i18n::Msg("be.api.ssh.proxyCommandNotReviewed").render();
  struct Case {
    const char* name;
    Json ssh;     // the settings' "ssh" section (null: none)
    Json proxy;   // the server's "proxyCommand" (null: none)
    // No value together with an empty `error` means success without a proxy command, which is
    // different from a refusal.
    std::optional<std::string> command;
    std::string error;
  };
  const Json on = Json{{"proxyCommand", true}};
  // The blank command passes although the switch is off, so an empty command is sorted out before
  // the switch is looked at. Both the switch and the review mark must be a JSON true: the text
  // "yes" counts as off and the text "true" as not reviewed.
  const std::vector<Case> cases = {
      {"none", Json(), Json(), std::nullopt, ""},
      {"blanks count as none", Json(), Json{{"command", "   "}, {"reviewed", true}}, std::nullopt, ""},
      {"trimmed", on, Json{{"command", "  nc %h %p "}, {"reviewed", true}}, "nc %h %p", ""},
      {"switched off", Json(), Json{{"command", "nc %h %p"}, {"reviewed", true}}, std::nullopt, off},
      {"switch not a boolean", Json{{"proxyCommand", "yes"}}, Json{{"command", "nc"}, {"reviewed", true}},
       std::nullopt, off},
      {"not reviewed", on, Json{{"command", "nc %h %p"}}, std::nullopt, unreviewed},
      {"reviewed as text", on, Json{{"command", "nc %h %p"}, {"reviewed", "true"}}, std::nullopt, unreviewed},
  };
  for (const auto& c : cases) {
    settings_with(c.ssh);
    Json s = server("p", "10.0.0.1", 22);
    // A null case leaves the member out of the server, rather than storing a null in it.
    if (!c.proxy.is_null()) s["proxyCommand"] = c.proxy;
    auto got = inner->proxy_command_for(ServerEntry(s), "conn");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.command) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

// Covers the three outcomes of a lookup, which are no secret, a stored secret and an external
// link, and then what a locked vault changes.
TEST_F(SshPrepare, SecretsComeFromTheMatchingVaultAccount) {
  constexpr std::string_view kRef = R"({"profileId":"p1","itemId":"item-9"})";
  Json list = Json::array();
  list.push_back(server("nouser", "10.0.0.1", 22, Json{{"authMethod", "password"}}));
  list.push_back(server("agent", "10.0.0.2", 22, Json{{"username", "root"}, {"authSteps", {"agent"}}}));
  list.push_back(server("pw", "10.0.0.3", 22, Json{{"username", "root"}, {"authMethod", "password"}}));
  list.push_back(server("pwkey", "10.0.0.4", 22, Json{{"username", "root"}, {"authMethod", "password"}}));
  list.push_back(server("key", "10.0.0.5", 22, Json{{"username", "deploy"}, {"authMethod", "key"}}));
  list.push_back(server("ext", "10.0.0.6", 22, Json{{"username", "ops"}, {"authMethod", "password"}}));
  list.push_back(server("empty", "10.0.0.7", 22, Json{{"username", "root"}, {"authMethod", "password"}}));
  open(list);
  // This account matches the server by id and user, yet its password must not be used, since the
  // server's only login step is the agent.
  account("agent", "root", VaultKind::Password, "agent-secret");
  const std::string pw = account("pw", "root", VaultKind::Password, "s3cret");
  account("pwkey", "root", VaultKind::Key, std::nullopt, "/keys/id_ed25519");
  account("key", "deploy", VaultKind::Key, std::nullopt, "/keys/id_ed25519");
  account("empty", "root", VaultKind::Password, std::nullopt);
  ASSERT_TRUE(core()->vault->link_external(orv_vault::vault::NewAccount{"ext", "ops"}, kRef, true));

  auto& core_ = *core();
  // Four different reasons lead to no secret: "nouser" has no user name to look up, "agent" needs
  // none, "pwkey" wants a password but its account is a key, and the account of "empty" holds no
  // password. None of them is an error, even with marking asked for.
  for (const char* id : {"nouser", "agent", "pwkey", "empty"}) {
    auto plan = orv_api::ssh::secret_for_with(core_, entry(id), true);
    ASSERT_TRUE(plan) << id;
    EXPECT_TRUE(std::holds_alternative<PlanNone>(*plan)) << id;
  }

  // Marking is the caller's choice.
  auto unmarked = orv_api::ssh::secret_for_with(core_, entry("pw"), false);
  ASSERT_TRUE(unmarked && std::holds_alternative<PlanStored>(*unmarked));
  // Has to be checked before the secret_for call below, which does mark the account as used.
  EXPECT_FALSE(core_.vault->find_for("pw", "root")->last_used_at);
  auto stored = orv_api::ssh::secret_for(core_, entry("pw"));
  ASSERT_TRUE(stored && std::holds_alternative<PlanStored>(*stored));
  EXPECT_EQ(std::get<PlanStored>(*stored).secret.password->view(), "s3cret");
  EXPECT_EQ(std::get<PlanStored>(*stored).secret.account_id, pw);
  EXPECT_TRUE(core_.vault->find_for("pw", "root")->last_used_at);

  auto key = orv_api::ssh::secret_for(core_, entry("key"));
  ASSERT_TRUE(key && std::holds_alternative<PlanStored>(*key));
  EXPECT_EQ(std::get<PlanStored>(*key).secret.key_path, "/keys/id_ed25519");

  auto ext = orv_api::ssh::secret_for(core_, entry("ext"));
  ASSERT_TRUE(ext && std::holds_alternative<PlanExternal>(*ext));
  const auto& external = std::get<PlanExternal>(*ext);
  // The link comes back in the plan exactly as it was stored, and the account beside it carries
  // the user name but no password.
  EXPECT_EQ(external.reference.view(), kRef);
  EXPECT_EQ(external.account.username, "ops");
  EXPECT_FALSE(external.account.password);
  // The credential is the account inside the plan itself, not a copy, so it is valid only as long
  // as the plan lives.
  EXPECT_EQ(orv_api::ssh::credential_of(*ext), &external.account);

  // A locked vault is an error, not a missing secret.
  core_.lock_vault("test");
  auto locked = orv_api::ssh::secret_for(core_, entry("pw"));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, "failed");
  // A key file path needs nothing opened.
  auto path_key = orv_api::ssh::secret_for(core_, entry("key"));
  ASSERT_TRUE(path_key && std::holds_alternative<PlanStored>(*path_key));
  EXPECT_EQ(std::get<PlanStored>(*path_key).secret.key_path, "/keys/id_ed25519");
}

TEST_F(SshPrepare, OptionsFollowTheServerTheSettingsAndTheLegacySet) {
  Json list = Json::array();
  // The capital in the host name is deliberate: the endpoint key expected below is in lower case.
  // The second server has the same host apart from case, on another port.
  list.push_back(server("web", "Web-01", 2222,
                        Json{{"agentForward", true},
                             {"agentSource", Json{{"path", "/run/agent.sock"}}},
                             {"terminal", Json{{"keepaliveSec", 7}}}}));
  list.push_back(server("other", "web-01", 2223));
  open(list, Json{{"auth", Json{{"agentSource", "env"}}}});
  const auto web = entry("web");
  const auto other = entry("other");

  auto shell = inner->prepare(web, PlanNone{}, Purpose::Shell, "c1", "dup", "win-2");
  ASSERT_TRUE(shell) << shell.error();
  // Host in lower case plus port, so spellings that differ only in case share one key.
  EXPECT_EQ(shell->endpoint_key, "web-01:2222");
  const auto& o = shell->options;
  EXPECT_EQ(o.conn_id, "c1");
  EXPECT_EQ(o.duplicate_of, "dup");
  EXPECT_TRUE(o.forward_agent);
  EXPECT_EQ(o.agent_source, (orv_ssh::plan::AgentSource{orv_ssh::plan::AgentPath{"/run/agent.sock"}}));
  // The 7 comes from the server's terminal section. The count of 3 and the limit of 20 are set
  // neither by the server nor by the settings here, so they are defaults.
  EXPECT_EQ(o.keepalive_secs, 7u);
  EXPECT_EQ(o.keepalive_count, 3u);
  EXPECT_EQ(o.time_limit_secs, 20u);
  EXPECT_EQ(o.profile, orv_ssh::config::AlgorithmProfile::Modern);
  EXPECT_EQ(o.purpose, Purpose::Shell);
  EXPECT_TRUE(o.chain.hops.empty());
  EXPECT_FALSE(o.proxy_command);
  EXPECT_FALSE(o.parent);
  EXPECT_EQ(shell->env->window(), "win-2");

  // Only a terminal forwards the agent; the settings' source stands in for
  // a server without one.
  auto test = inner->prepare(web, PlanNone{}, Purpose::Test, "c2", std::nullopt, std::nullopt);
  // The server still has agentForward set to true; the purpose alone turns it off.
  EXPECT_FALSE(test->options.forward_agent);
  auto plain = inner->prepare(other, PlanNone{}, Purpose::Sftp, "c3", std::nullopt, std::nullopt);
  EXPECT_EQ(plain->options.agent_source, (orv_ssh::plan::AgentSource{orv_ssh::plan::AgentSourceName::Env}));
  EXPECT_EQ(plain->options.keepalive_secs, 30u);

  // The legacy profile is remembered per host and port.
  inner->note_legacy(shell->endpoint_key);
  EXPECT_EQ(inner->prepare(web, PlanNone{}, Purpose::Shell, "c4", std::nullopt, std::nullopt)->options.profile,
            orv_ssh::config::AlgorithmProfile::Legacy);
  // Options are a snapshot: these were prepared before the note and are not changed by it.
  EXPECT_EQ(plain->options.profile, orv_ssh::config::AlgorithmProfile::Modern);
  // Prepared after the note, for the same host on port 2223, and still modern, so the port is part
  // of what is remembered.
  EXPECT_EQ(inner->prepare(other, PlanNone{}, Purpose::Shell, "c5", std::nullopt, std::nullopt)->options.profile,
            orv_ssh::config::AlgorithmProfile::Modern);

  // A password-manager link that does not read as one is refused; one that
  // does hands the engine its deferred password.
  for (const char* reference : {"not json", "[1]", R"({"itemId":"x"})"}) {
    PlanExternal external;
    external.reference = orv_vault::SecretString(reference);
    auto got = inner->prepare(web, external, Purpose::Shell, "c6", std::nullopt, std::nullopt);
    ASSERT_FALSE(got) << reference;
    EXPECT_EQ(got.error(), "The external password manager item is not valid.");
  }
  PlanExternal external;
  external.reference = orv_vault::SecretString(R"({"profileId":"0b6f2b64-5e4e-4c1a-9b5d-1f3a2c4d5e6f","itemId":"x"})");
  // This test sets up no such profile or item, so success here rests on the form of the link and
  // does not show that a password can be fetched.
  auto linked = inner->prepare(web, external, Purpose::Shell, "c7", std::nullopt, std::nullopt);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(linked->options.deferred);
}

TEST_F(SshPrepare, ServerEntryAnswersOnlySshRecords) {
  Json list = Json::array();
  list.push_back(server("s", "10.0.0.1", 22));
  list.push_back(server("serial", "", 22, Json{{"protocol", "serial"}}));
  open(list);
  EXPECT_EQ(inner->server_entry("s")->host(), "10.0.0.1");
  // The serial record exists but gets the same empty answer as an unknown id, so a caller cannot
  // tell the two apart.
  EXPECT_FALSE(inner->server_entry("serial"));
  EXPECT_FALSE(inner->server_entry("missing"));
}

}  // namespace
