// Tab-scoped clients issued to AI tool tabs by the MCP service: refusals in
// their order, the client as registered, and its end with the tab.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orv_api/ai/service.hpp"
#include "orv_api/mcp/cli_link.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_core::Json;
namespace fs = std::filesystem;
namespace mcp = orv_api::mcp;

// Opens an Api whose data and runtime folders lie in a temporary home, so clients, endpoint and
// bridge copy stay away from the real user's files. The environment is changed for the whole
// process and put back in TearDown.
class McpCliLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    fs::create_directories(home.path() / "data");
    fs::create_directories(home.path() / "run");
    ::chmod((home.path() / "run").c_str(), 0700);
    // Both variables are set before the Api opens, so whatever it derives from them already points
    // into the temporary home. The runtime folder has mode 0700, as the XDG rules demand.
    save_env("XDG_DATA_HOME", (home.path() / "data").string());
    save_env("XDG_RUNTIME_DIR", (home.path() / "run").string());
    apitest::write_file(bridge, "#!/bin/sh\necho bridge\n");
    auto options = apitest::test_options(audit);
    options.mcp_bridge = bridge;
    auto opened = orv_api::Api::open_with(dir.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void TearDown() override {
    if (api) api->shutdown();
    // Restored only after the shutdown. A variable that was not set before is removed again, not
    // left as an empty string.
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Save each name only once: a second save would record the test's own value, and the loop in
  // TearDown, running forwards, would restore that one last.
  void save_env(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  Json call(std::string_view channel, std::vector<Json> args = {}) {
    auto r = api->call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  std::optional<mcp::registry::Client> client(const std::string& id) { return api->mcp()->registry().get(id); }

  apitest::TempDir home;
  apitest::TempDir dir;
  // Has to stay below home, since members are initialised in the order they are declared.
  fs::path bridge = home.path() / "varnhelm-mcp";
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

TEST_F(McpCliLinkTest, IssuesOneClientPerTabAndRevokesItAtTheEnd) {
  mcp::McpCliLink link(api->mcp());
  const std::string tab = "abcd456789abcdef0123456789abcdef";
  // MCP is off: the block's text.
  auto off = link.issue(tab, "codex");
  ASSERT_FALSE(off);
  // The refusal is the service's own block message passed on unchanged.
  EXPECT_EQ(off.error(), api->mcp()->block()->message);

  ASSERT_EQ(call("mcp:setEnabled", {true}), j(R"({"ok":true})"));
  ASSERT_TRUE(api->mcp()->endpoint());
  auto pair = link.issue(tab, "codex");
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->endpoint, *api->mcp()->endpoint());
  EXPECT_TRUE(fs::is_regular_file(pair->bridge));
  // The pair text is the client id, a dot and the secret. Even unpadded base64 turns 32 bytes into
  // 43 characters, so the length check below leaves a little room.
  EXPECT_EQ(pair->pair.view().substr(0, pair->client_id.size() + 1), pair->client_id + ".");
  EXPECT_GT(pair->pair.size(), pair->client_id.size() + 40);  // 32 random bytes after the dot
  const auto c = client(pair->client_id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->label, "tab:" + tab);
  // The display name takes only the first four characters of the tab id, while the label holds all
  // of it.
  EXPECT_EQ(c->display_name, "Codex tab abcd");
  EXPECT_EQ(c->claimed_kind, "codex");
  EXPECT_EQ(c->tab, tab);
  // One day, counted here in seconds, unlike the service clock, which runs in milliseconds.
  EXPECT_EQ(c->expires_at - c->created_at, 86'400);
  // No stored tab scope: the default one.
  EXPECT_EQ(c->scope["servers"], "openTabs");
  EXPECT_EQ(c->scope["maxGrade"], "stage");
  EXPECT_EQ(c->scope["tools"], j(R"({"read":true,"run":false,"screen":false})"));
  ASSERT_EQ(audit->named("mcp.cli.start").size(), 1u);
  EXPECT_EQ(*audit->named("mcp.cli.start")[0].fields.detail,
            (Json{{"kind", "codex"}, {"clientId", pair->client_id}}));

  // Same CLI, same first four digits: the same name, refused.
  auto twin = link.issue("abcd000000000000000000000000000f", "codex");
  // The full tab ids differ, but both would be shown as "Codex tab abcd", and the shown name must
  // be unique.
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error(), "NameTaken");

  link.revoke("ffff000000000000000000000000000f");  // no clients: nothing
  EXPECT_TRUE(audit->named("mcp.cli.end").empty());
  link.revoke(tab);
  // Passes whether the registry drops the client or keeps it without its tab; what matters is that
  // no client stays bound to the ended tab.
  EXPECT_FALSE(client(pair->client_id) && client(pair->client_id)->tab);
  // Still one record in total: revoking the tab without clients added none.
  ASSERT_EQ(audit->named("mcp.cli.end").size(), 1u);
  EXPECT_EQ(*audit->named("mcp.cli.end")[0].fields.detail, (Json{{"clientId", pair->client_id}}));
  EXPECT_EQ(audit->named("mcp.client.revoke").back().fields.detail->value("reason", ""), "tabEnded");

  // A missing bridge copy, then a service that is gone.
  fs::remove(pair->bridge);
  EXPECT_EQ(link.issue(tab, "gemini").error(), "The bridge program copy is missing.");
  EXPECT_FALSE(link.latched());
  // This link outlives the Api. Issuing through it must then return a message instead of reaching
  // into a service that no longer exists.
  auto held = std::make_shared<mcp::McpCliLink>(api->mcp());
  api->shutdown();
  // Leaves api null, which is why TearDown checks it before shutting down.
  api.reset();
  EXPECT_EQ(held->issue(tab, "gemini").error(), "The MCP server is off.");
  EXPECT_FALSE(held->latched());
}

TEST_F(McpCliLinkTest, TheTabScopeNeverReachesProduction) {
  ASSERT_EQ(call("mcp:setEnabled", {true}), j(R"({"ok":true})"));
  mcp::McpCliLink link(api->mcp());
  // Pairs of stored and issued grade: "prod" is lowered to "stage" and "unset" becomes "stage",
  // while "test" and "dev" are already lower and stay as they are.
  const std::pair<const char*, const char*> grades[] = {
      {"prod", "stage"}, {"stage", "stage"}, {"test", "test"}, {"dev", "dev"}, {"unset", "stage"}};
  int n = 0;
  for (const auto& [stored, issued] : grades) {
    SCOPED_TRACE(stored);
    // The scope is written after the link was made and again each round, so issue has to read the
    // settings at the time of the call.
    auto written = api->ai()->update_ai_settings([&](Json& ai) {
      ai["mcp"]["tabScope"] = {{"servers", "openTabs"}, {"maxGrade", stored}, {"tools", {{"read", true}, {"run", true}}}};
    });
    ASSERT_TRUE(written);
    // Gives 32 characters starting with 1000, 1001 and so on. The first four must differ because
    // they form the client's name, and an equal name could be refused.
    const std::string tab = std::to_string(1000 + n++) + std::string(28, '0');
    auto pair = link.issue(tab, "claude-code");
    ASSERT_TRUE(pair) << pair.error();
    const auto c = client(pair->client_id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->scope["maxGrade"], issued);
    // The stored tool choice is kept, where the default scope would have run set to false; only
    // the grade is capped.
    EXPECT_EQ(c->scope["tools"]["run"], true);
    link.revoke(tab);
  }
}

}  // namespace
