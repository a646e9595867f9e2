// What an MCP client is told about the open tabs: a server the AI may not
// touch is left out, AI notes reach it masked, and the administrator's AI
// rules decide both the notes and the MCP policy view.
#include "ai/fixture.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_vault/types.hpp"
#include "orv_vault/vault.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"
#include "test_support/wait.hpp"

namespace aitest {
namespace {

namespace mcp = orv_api::mcp;

// Runs the MCP service against a real local SSH server and checks what a paired client gets to
// see. SetUp starts the SSH server; start() then saves the accounts, trusts the host key, opens
// one live tab per server, creates the service on top of those tabs and registers a client with a
// connection. From there rows() asks for the list as that client would. The password below is both
// stored in the vault and written into a server's notes, where it must be masked.
constexpr std::string_view kPassword = "Tr0ub4dor-and-3";
constexpr const char* kScope = R"({"servers":"openTabs","tools":{"read":true}})";

class McpServers : public AiApi {
 protected:
  void SetUp() override {
    AiApi::SetUp();
    sshd = std::make_unique<test_support::Sshd>();
    key = test_support::make_key(keys.path(), "client", "ed25519");
    sshd->authorize(key.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();
    // A dedicated test account is used when there is one; otherwise the login is the current user.
    const auto* plain = test_support::test_user();
    user = plain ? plain->name : test_support::current_user();
  }
  // The MCP service uses the SSH service, so it shuts down first, and the base fixture goes last.
  // Either pointer may be null when setup stopped early.
  void TearDown() override {
    if (service) service->shutdown();
    if (ssh) ssh->shutdown();
    AiApi::TearDown();
  }

  // Members of extra replace the defaults, so a test can turn the dev server into a test one with
  // a single entry.
  Json server(const char* id, Json extra) const {
    Json s{{"id", id},     {"name", id},          {"host", "127.0.0.1"}, {"port", sshd->port()},
           {"username", user}, {"authMethod", "key"}, {"environment", "dev"}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  }

  // Opens the back end on these servers with one tab each and a paired client.
  void start(const Json& servers) {
    open(Json{{"ui", {{"language", "en"}}}, {"ai", {{"enabled", true}, {"mcp", {{"enabled", true}}}}}}, servers);
    set_master();
    // Each server gets two accounts: the key account matches the user the tabs log in as, and the
    // "deploy" account puts the password into the vault.
    for (const auto& s : servers) {
      const std::string id = s["id"];
      orv_vault::types::VaultAccountInput in;
      in.server_id = id;
      in.username = user;
      in.kind = orv_vault::types::VaultKind::Key;
      in.key_path = key.private_path.string();
      ASSERT_TRUE(api->core()->vault->save(std::move(in)));
      orv_vault::types::VaultAccountInput pw;
      pw.server_id = id;
      pw.username = "deploy";
      pw.kind = orv_vault::types::VaultKind::Password;
      pw.secret = orv_core::SecretString(std::string(kPassword));
      ASSERT_TRUE(api->core()->vault->save(std::move(pw)));
    }
    // The host key has to be trusted before the tabs below connect to that server.
    ASSERT_TRUE(api->core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
    ssh = std::make_shared<orv_api::ssh::SshService>(api->core(), orv_api::ssh::ServiceOptions{});
    for (const auto& s : servers) ASSERT_FALSE(live_tab(s["id"]).empty());
    service = mcp::McpService::create(api->core(), ssh);
    mcp::registry::NewClient c;
    c.label = "desk";
    c.display_name = "desk";
    c.claimed_kind = "codex";
    c.scope = Json::parse(kScope);
    c.valid_days = 30;
    c.limit = 8;
    auto added = service->registry().add(c);
    ASSERT_TRUE(added);
    client_id = added->client_id;
    // The connection table is shared with the service, so its lock is taken before the insert and
    // kept until start() returns.
    auto held = service->lock();
    mcp::Conn conn;
    conn.client_id = client_id;
    conn.lang = "en";
    service->state().conns.insert_or_assign("k1", std::move(conn));
  }

  std::string live_tab(const std::string& server_id) { return open_tab(*ssh, server_id); }

  // The key "k1" and the client id must match the connection that start() entered.
  Json rows() { return service->servers_for({"k1", client_id, {}})["servers"]; }

  apitest::TempDir keys{"mcp-keys"};
  std::unique_ptr<test_support::Sshd> sshd;
  test_support::KeyPair key;
  std::string user;
  std::shared_ptr<orv_api::ssh::SshService> ssh;
  std::shared_ptr<mcp::McpService> service;
  std::string client_id;
};

TEST_F(McpServers, ABannedServerIsLeftOutAndNotesArriveMasked) {
  // The notes mix a secret with harmless text, so the test can tell masking from dropping the
  // notes altogether.
  const std::string notes = "Deploy user password is " + std::string(kPassword) + "; restart nginx after.";
  start(Json::array({server("web", Json{{"aiNotes", notes}}), server("vault", Json{{"ai", {{"blocked", true}}}})}));
  const Json listed = rows();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["alias"], "s1");
  ASSERT_TRUE(listed[0].contains("notes")) << listed.dump();
  const std::string shown = listed[0]["notes"];
  // The password must be gone, the sentence after it intact, and a marker must show that something
  // was taken out.
  EXPECT_EQ(shown.find(kPassword), std::string::npos) << shown;
  EXPECT_NE(shown.find("restart nginx after."), std::string::npos) << shown;
  EXPECT_NE(shown.find("[redacted:"), std::string::npos) << shown;
}

TEST_F(McpServers, TheAdministratorsAiRulesDecideNotesAndThePolicyView) {
  // There are two lists of blocked grades: the outer one applies to the AI as a whole and removes
  // the "db" server here, while the one under "mcp" is what the policy view reports. The file is
  // written before start() opens the back end.
  write_policy(Json{{"serverNotes", {{"enabled", false}}},
                    {"blockedEnvironments", Json::array({"test"})},
                    {"mcp", {{"maxClients", 2}, {"allowWrite", false}, {"blockedEnvironments", Json::array({"stage"})}}}});
  start(Json::array({server("web", Json{{"aiNotes", "Restart nginx after."}}),
                     server("db", Json{{"environment", "test"}})}));
  const Json listed = rows();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();  // the test-grade server is banned for the AI
  EXPECT_FALSE(listed[0].contains("notes")) << listed.dump();

  const Json view = service->policy_info();
  EXPECT_EQ(view["maxClients"], 2);
  EXPECT_EQ(view["allowWrite"], false);
  EXPECT_EQ(view["blockedEnvironments"], Json::array({"stage"}));
  EXPECT_EQ(view["tokenMaxAgeDays"], 90);  // unset members keep their defaults
  // The view carries the full set of members, so this count changes whenever one is added or
  // removed.
  EXPECT_EQ(view.size(), 19u);

  // Without a list of allowed clients, codex passes; the policy loaded next names claude-code
  // alone and shuts it out.
  EXPECT_TRUE(service->client_allowed_by_policy("codex"));
  reload_policy(Json{{"mcp", {{"allowedClients", Json::array({"claude-code"})}}}});
  // The service is told after the new policy has been loaded, before its answers are checked
  // again.
  service->on_policy_reload();
  EXPECT_FALSE(service->client_allowed_by_policy("codex"));
  EXPECT_FALSE(service->client_allowed_by_policy("some-new-tool"));  // counts as "other"
  EXPECT_TRUE(service->client_allowed_by_policy("claude-code"));

  // An empty policy brings back the defaults: the view equals a fresh McpPolicyInfo, the
  // test-grade server is listed again, and the notes return under a heading line.
  reload_policy(Json::object());
  EXPECT_EQ(service->policy_info(), orv_policy::ai::McpPolicyInfo{}.to_json());
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[0]["notes"], "[이 서버]\nRestart nginx after.");
}

}  // namespace
}  // namespace aitest
