// A real back end on a scratch data folder for the assistant's tests: real
// stores, vault (in-memory keyring, cheap key derivation) and a policy file
// the test user owns, which a test may write before opening.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv_api/ai/service.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace aitest {

namespace fs = std::filesystem;
using apitest::j;
using orv_core::Json;

inline constexpr std::string_view kMaster = "correct horse battery";

class AiApi : public ::testing::Test {
 public:
  void SetUp() override {
    orv_i18n::set_language("en");
    fs::create_directories(etc);
    ::chmod(scratch.path().c_str(), 0755);
    ::chmod(etc.c_str(), 0755);
  }
  void TearDown() override {
    if (api) api->shutdown();
  }

  void write_policy(const Json& ai, std::optional<std::string> message = std::nullopt) {
    Json doc = Json::object();
    doc["version"] = 1;
    if (message) doc["message"] = *message;
    doc["ai"] = ai;
    const fs::path next = etc / "policy.json.next";
    apitest::write_file(next, doc.dump());
    ::chmod(next.c_str(), 0644);
    fs::rename(next, etc / "policy.json");
  }
  // Applies a policy written after opening, as the watcher would.
  void reload_policy(const Json& ai, std::optional<std::string> message = std::nullopt) {
    write_policy(ai, std::move(message));
    api->core()->policy->load();
    api->ai()->on_policy_reload();
  }

  void open(std::optional<Json> settings = std::nullopt, const Json& servers = Json::array()) {
    apitest::write_file(data.path() / "servers.json",
                        Json{{"groups", Json::array()}, {"servers", servers}}.dump());
    if (settings) apitest::write_file(data.path() / "settings.json", settings->dump());
    orv_api::ApiOptions options = apitest::test_options(audit);
    options.policy_path = etc / "policy.json";
    options.policy_owner = ::getuid();
    auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void set_master() {
    auto st = call("vault:setMaster", {nullptr, std::string(kMaster)});
    ASSERT_TRUE(st) << st.error().message;
  }

  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call_from("main", channel, std::move(args));
  }
  Json ok(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r.value_or(Json());
  }
  std::string error_of(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_FALSE(r) << channel << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error().message;
  }
  std::vector<Json> details(std::string_view event) const {
    std::vector<Json> out;
    for (const auto& r : audit->named(event)) out.push_back(r.fields.detail.value_or(Json()));
    return out;
  }
  // A terminal tab on a catalogue server, once it reports itself connected;
  // empty when it does not within 30 s.
  std::string open_tab(orv_api::ssh::SshService& ssh, const std::string& server_id) {
    std::vector<Json> args{server_id, 80, 24};
    auto id = ssh.call("main", "ssh:connect", orv_api::Args("ssh:connect", args));
    if (!(id && *id && (*id)->is_string())) return {};
    const std::string session = (*id)->get<std::string>();
    const bool up = test_support::eventually(
        [&] {
          for (auto& e : sink->named("ssh:state")) {
            if (e.args.size() > 1 && e.args[0] == session && e.args[1] == "connected") return true;
          }
          return false;
        },
        std::chrono::seconds(30));
    return up ? session : std::string();
  }
  Json settings_ai() const { return api->ai()->ai_settings(); }
  fs::path key_file() const { return data.path() / "vault-ai.json"; }
  orv_api::ai::AiService& ai() const { return *api->ai(); }

  // A stored profile of the given provider, saved through the channel.
  std::string save(Json profile) {
    Json saved = ok("ai:saveProfile", {std::move(profile)});
    return saved.value("id", std::string());
  }

  apitest::TempDir scratch{"ai-api"};
  fs::path etc = scratch.path() / "etc";
  apitest::TempDir data{"ai-api-data"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

}  // namespace aitest
