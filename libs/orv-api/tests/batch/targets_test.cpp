/*
 * Checks how the server ids of a batch request become targets: either with an expanded command or
 * with the reason why the server is skipped. The fixture writes servers.json into a temporary
 * directory, opens an Api on it and sets a vault master password; after that, trust and account
 * add host keys and passwords to the running core. Tests then call resolve_targets, mostly through
 * resolve, and compare the targets by position, since they come back in the order of the ids. The
 * group path test needs no Api and calls its function directly.
 */
#include <gtest/gtest.h>

#include "orv_api/api.hpp"
#include "orv_api/batch/groups.hpp"
#include "orv_api/batch/targets.hpp"
#include "orv_api/core.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using namespace orv_api::batch;
using apitest::j;
using orv_core::Json;
using orv_vault::types::VaultKind;

const std::vector<std::uint8_t> kKey = {0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 1, 7};

class BatchTargets : public ::testing::Test {
 protected:
  void open(const Json& groups, const Json& servers) {
    orv_i18n::set_language("en");
    // The file has to be there before the Api is opened on the directory; groups and servers
    // cannot be passed in later through this fixture.
    apitest::write_file(data.path() / "servers.json", Json{{"groups", groups}, {"servers", servers}}.dump());
    auto opened = orv_api::Api::open_with(data.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    ASSERT_TRUE(api->call_from("main", "vault:setMaster", {nullptr, "correct horse battery"}));
  }
  void TearDown() override {
    // api is still null when open() failed before the assignment.
    if (api) api->shutdown();
  }
  orv_api::Core& core() { return *api->core(); }
  void trust(const std::string& host, std::uint16_t port) {
    ASSERT_TRUE(core().known_hosts.lock()->trust(host, port, kKey));
  }
  // Without a secret the account is saved with none; the username is the one server() gives by
  // default.
  void account(const std::string& server, std::optional<std::string> secret, VaultKind kind = VaultKind::Password) {
    orv_vault::types::VaultAccountInput in;
    in.server_id = server;
    in.username = "u";
    in.kind = kind;
    if (secret) in.secret = orv_vault::SecretString(*secret);
    ASSERT_TRUE(core().vault->save(std::move(in)));
  }
  // The default command uses both placeholders, so the expanded text shows which host and port
  // were filled in. A failed resolution is reported here and gives an empty list.
  std::vector<Target> resolve(std::vector<std::string> ids, std::string command = "echo {{host}}:{{port}}") {
    Request r;
    r.server_ids = std::move(ids);
    r.command = std::move(command);
    auto t = resolve_targets(core(), r, false);
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t.value_or(std::vector<Target>{});
  }
  static Json server(std::string id, Json extra) {
    Json s{{"id", id}, {"name", "n-" + id}, {"host", id + ".example"}, {"username", "u"}, {"authMethod", "key"}};
    // Applied last, so extra can replace a default as well as add a key; {"authMethod":null} turns
    // "key" into null.
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  }

  apitest::TempDir data{"batch-targets"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  // Declared last and so destroyed first, while the directory, sink and audit still exist.
  std::shared_ptr<orv_api::Api> api;
};

TEST_F(BatchTargets, SkipReasonsAndFacts) {
  // g3 sits in g2, which sits in g1, giving asia/prod/web. The parent of g4 does not exist, and l1
  // and l2 are each other's parent.
  const Json groups = j(R"([{"id":"g1","name":"asia"},{"id":"g2","name":"prod","parentId":"g1"},
                           {"id":"g3","name":"web","parentId":"g2"},{"id":"g4","name":"b","parentId":"nope"},
                           {"id":"l1","name":"x","parentId":"l2"},{"id":"l2","name":"y","parentId":"l1"}])");
  Json servers = Json::array();
  servers.push_back(server("ok", j(R"({"groupId":"g3","environment":"prod","port":2200})")));
  servers.push_back(server("rdp", j(R"({"protocol":"rdp","groupId":"g4","environment":7})")));
  servers.push_back(server("blank", j(R"({"username":"   "})")));
  servers.push_back(server("nopw", j(R"({"authMethod":null})")));
  servers.push_back(server("pw", j(R"({"authMethod":"password"})")));
  // Trusted below on port 22 but configured for 2222: a host key counts for the host and port
  // together.
  servers.push_back(server("moved", j(R"({"port":2222})")));
  servers.push_back(server("both", j(R"({"username":""})")));
  servers.push_back(server("mfa", j(R"({"authSteps":["publickey","keyboard-interactive"]})")));
  // Its group chain never ends by itself, so the test also shows that resolution returns.
  servers.push_back(server("loop", j(R"({"groupId":"l1"})")));
  open(groups, servers);
  for (const char* id : {"ok", "blank", "nopw", "pw", "mfa", "loop"}) trust(std::string(id) + ".example", 22);
  trust("ok.example", 2200);
  trust("moved.example", 22);
  // This saved password is what sets "pw" apart from "nopw", which is skipped for having none.
  account("pw", "secret");

  // "gone" is not in servers.json, and "ok" is asked for twice: eleven ids give eleven targets,
  // duplicates included.
  const auto t = resolve({"ok", "gone", "rdp", "blank", "nopw", "pw", "moved", "both", "mfa", "loop", "ok"});
  ASSERT_EQ(t.size(), 11u);
  EXPECT_FALSE(t[0].skip);
  EXPECT_EQ(t[0].command, "echo ok.example:2200");
  EXPECT_EQ(orv_core::json::to_ordered(t[0].out()),
            R"({"serverId":"ok","name":"n-ok","host":"ok.example","port":2200,"user":"u","group":"asia/prod/web",)"
            R"("environment":"prod","command":"echo ok.example:2200"})");
  // An unknown server has no record to take facts from, so its id serves as the name and the rest
  // is empty or zero.
  EXPECT_EQ(orv_core::json::to_ordered(t[1].out()),
            R"({"serverId":"gone","name":"gone","host":"","port":0,"user":"","group":"","environment":null,)"
            R"("command":"","skip":"notFound"})");
  EXPECT_EQ(t[2].skip, SkipReason::NotSsh);
  EXPECT_EQ(t[2].command, "");
  EXPECT_EQ(t[2].facts->group, "b");
  // The stored environment was the number 7; a value that is not text counts as none.
  EXPECT_FALSE(t[2].facts->environment);
  EXPECT_EQ(t[3].skip, SkipReason::NoUser);
  EXPECT_EQ(t[4].skip, SkipReason::NoPassword);
  EXPECT_FALSE(t[5].skip);
  EXPECT_EQ(t[6].skip, SkipReason::HostKeyUnknown);
  EXPECT_EQ(t[7].skip, SkipReason::NoUser);  // before the unknown host key
  EXPECT_EQ(t[8].skip, SkipReason::NeedsSecondFactor);
  EXPECT_FALSE(t[10].skip);
}

TEST(BatchGroupPaths, MissingParentsEndAndLoopsStopAtSixtyFiveNames) {
  std::vector<orv_store::servers::Group> groups;
  for (const char* g : {R"({"id":"b","name":"b","parentId":"nope"})", R"({"id":"x","name":"x","parentId":"y"})",
                        R"({"id":"y","name":"y","parentId":"x"})", R"({"id":"t","name":"top"})",
                        R"({"id":"c","name":"c","parentId":"t"})"}) {
    groups.emplace_back(j(g));
  }
  const auto paths = group_path_map(groups);
  EXPECT_EQ(paths.at("b"), "b");
  EXPECT_EQ(paths.at("c"), "top/c");
  // 64 slashes join 65 names. The walk starts at the group itself and puts parents in front, so
  // the cut path still ends in y/x.
  EXPECT_EQ(std::count(paths.at("x").begin(), paths.at("x").end(), '/'), 64);
  EXPECT_TRUE(paths.at("x").ends_with("y/x"));
}

TEST_F(BatchTargets, JumpChains) {
  Json servers = Json::array();
  servers.push_back(server("j1", Json::object()));
  servers.push_back(server("j2", j(R"({"via":{"serverId":"j1"}})")));
  servers.push_back(server("j3", j(R"({"via":{"serverId":"j2"}})")));
  servers.push_back(server("j4", j(R"({"via":{"serverId":"j3"}})")));
  servers.push_back(server("j5", j(R"({"via":{"serverId":"j4"}})")));
  // Five jump hosts lie in front of this one (j5 to j1). All of them are trusted below, so the
  // length of the chain is what fails; "near" has one jump and passes.
  servers.push_back(server("deep", j(R"({"via":{"serverId":"j5"}})")));
  servers.push_back(server("near", j(R"({"via":{"serverId":"j1"}})")));
  servers.push_back(server("dark", Json::object()));
  servers.push_back(server("behind", j(R"({"via":{"serverId":"dark"}})")));
  servers.push_back(server("askpw", j(R"({"authMethod":"password"})")));
  servers.push_back(server("behind2", j(R"({"via":{"serverId":"askpw"}})")));
  servers.push_back(server("lost", j(R"({"via":{"serverId":"nowhere"}})")));
  open(Json::array(), servers);
  // "dark" is left out on purpose. "behind" is trusted itself, so its skip reason must come from
  // the jump host. "askpw" is trusted but has no saved password, which would mean asking during
  // the jump.
  for (const char* id : {"j1", "j2", "j3", "j4", "j5", "deep", "near", "behind", "askpw", "behind2", "lost"}) {
    trust(std::string(id) + ".example", 22);
  }
  const auto t = resolve({"near", "deep", "behind", "behind2", "lost"});
  EXPECT_FALSE(t[0].skip);
  EXPECT_EQ(t[1].skip, SkipReason::JumpFailed);
  EXPECT_EQ(t[2].skip, SkipReason::JumpHostKeyUnknown);
  EXPECT_EQ(t[3].skip, SkipReason::JumpNeedsInput);
  EXPECT_EQ(t[4].skip, SkipReason::JumpFailed);
}

TEST_F(BatchTargets, ALockedVaultStopsResolution) {
  Json servers = Json::array();
  servers.push_back(server("pw", j(R"({"authMethod":"password"})")));
  open(Json::array(), servers);
  account("pw", "secret");
  core().lock_vault("test");
  // resolve() expects success, so the request is built by hand here. The locked vault fails the
  // whole request instead of marking its one server as skipped.
  Request r;
  r.server_ids = {"pw"};
  const auto t = resolve_targets(core(), r, false);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().detail, "vault_locked");
}

}  // namespace
