// Batch runs on five servers whose password comes from one locked profile of
// the fake Bitwarden tool: the job asks for the unlock once.
#include <gtest/gtest.h>

#include "live.hpp"
#include "orv-extpm/tests/fake_tool.hpp"
#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"

namespace {

using orv_core::Json;
using Fake = extpm_test::FakeJson;

constexpr const char* kMaster = "master-pw";
constexpr int kServers = 5;

// State of the fake tool: one account that opens with kMaster and one login item, db-1. The item
// holds the real password of the test user, so a secret fetched from it can log in to the test
// sshd.
Fake state_with(const std::string& password) {
  return {{"version", "2024.6.0"},
          {"server", nullptr},
          {"email", nullptr},
          {"token", nullptr},
          {"accounts", {{"me@example.org", {{"password", kMaster}}}}},
          {"items",
           {{{"id", "db-1"},
             {"name", "Database"},
             {"type", 1},
             {"organizationId", nullptr},
             {"revisionDate", "2025-05-05T00:00:00.000Z"},
             {"login", {{"username", "root"}, {"password", password}, {"uris", Fake::array()}}},
             {"fields", Fake::array()}}}}};
}

class BatchUnlock : public batchtest::BatchLive {
 protected:
  void SetUp() override {
    pw_user = test_support::test_user();
    // A skip in SetUp returns from it at once and keeps the test body from running, so pw_user is
    // not null from here on.
    if (pw_user == nullptr) GTEST_SKIP() << "needs the password test account (root)";
    tool = std::make_unique<extpm_test::FakeTool>("bw", "bw", state_with(pw_user->password));
    test_support::SshdOptions options;
    // With public keys off, a run can succeed only with the password that comes from the profile.
    options.password = true;
    options.publickey = false;
    by_password = std::make_unique<test_support::Sshd>(std::move(options));
    ASSERT_TRUE(by_password->start()) << by_password->log();
    Json servers = Json::array();
    for (int i = 0; i < kServers; ++i) {
      // The five servers differ in id but share one address and port, so the single trust call
      // below covers them all.
      servers.push_back(sshtest::server("p" + std::to_string(i), "127.0.0.1", by_password->port(),
                                        Json{{"username", pw_user->name}, {"authSteps", Json::array({"password"})}}));
    }
    start({}, Json::object(), std::nullopt, servers);
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", by_password->port(), by_password->host_key_blob()));
    const Json saved = call("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", "Work"}}});
    profile = saved.value("id", "");
    // The profile must point at the fake tool before the login, and its id exists only once the
    // profile is saved.
    ASSERT_TRUE(core()->extpm->set_cli_path(profile, tool->path()));
    call("extpm:login", {profile, Json{{"email", "me@example.org"}, {"password", kMaster}}});
    for (int i = 0; i < kServers; ++i) {
      // Each server links to the same item of the same profile; that is why one unlock can serve
      // all five.
      call("vault:linkExternal", {Json{{"ref", {{"profileId", profile}, {"itemId", "db-1"}}},
                                       {"serverId", "p" + std::to_string(i)},
                                       {"username", pw_user->name}}});
    }
    // Comes last, so that the test starts with the profile locked again after the login.
    call("extpm:lock", {profile});
  }

  Json ids() const {
    Json out = Json::array();
    for (int i = 0; i < kServers; ++i) out.push_back("p" + std::to_string(i));
    return out;
  }
  std::vector<Json> prompts() const {
    std::vector<Json> out;
    for (const auto& e : sink->named("ssh:extpmPrompt"))
      if (!e.args.empty() && !e.args[0].contains("withdraw")) out.push_back(e.args[0]);
    return out;
  }
  // Starts the run, answers its one unlock prompt and waits for the end.
  Json run_answering(const Json& answer) {
    // The sink keeps the prompts of earlier runs, so a new one shows as a higher count: the second
    // run waits for two.
    const std::size_t before = prompts().size();
    const std::string id = call("batch:run", {Json{{"serverIds", ids()}, {"command", "echo in"}}})["jobId"];
    EXPECT_TRUE(test_support::eventually([&] { return prompts().size() == before + 1; }, std::chrono::seconds(40)));
    // If no prompt came, the wait above has already failed the test; the check keeps back() from
    // being used on an empty list.
    if (prompts().size() > before) call("ssh:extpmAnswer", {prompts().back()["requestId"], answer});
    Json job;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          job = call("batch:get", {id});
          // "done" is read only from an object. Each poll overwrites job, so the last snapshot is
          // the one returned.
          return job.is_object() && job["done"].get<bool>();
        },
        std::chrono::seconds(40)));
    return job;
  }

  const test_support::TestUser* pw_user = nullptr;
  std::unique_ptr<extpm_test::FakeTool> tool;
  std::unique_ptr<test_support::Sshd> by_password;
  std::string profile;
};

TEST_F(BatchUnlock, ARefusedUnlockSkipsTheProfilesServersAndTheNextJobAsksAgain) {
  const Json refused = run_answering(Json{{"answer", "cancel"}});
  for (const auto& r : refused["results"]) {
    EXPECT_EQ(r["status"], "skipped") << r;
    EXPECT_EQ(r["skip"], "externalLocked");
  }
  // One cancelled prompt was enough to skip all five servers.
  EXPECT_EQ(prompts().size(), 1u);

  const Json unlocked = run_answering(Json{{"answer", "unlock"}, {"password", kMaster}});
  for (const auto& r : unlocked["results"]) {
    EXPECT_EQ(r["status"], "ok") << r;
    EXPECT_EQ(r["stdout"], "in\n");
  }
  EXPECT_EQ(prompts().size(), 2u);
  // Two prompts but one entry: the cancelled one is not recorded as an unlock.
  EXPECT_EQ(audit->named("vault.external.unlock").size(), 1u);
}

}  // namespace
