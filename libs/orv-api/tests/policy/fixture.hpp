// A real API whose administrator policy lies in a scratch folder the test
// user owns, so a test can write, change and remove it while the API runs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "orv_api/api.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace policytest {

namespace fs = std::filesystem;
using apitest::j;
using orv_core::Json;

class PolicyApi : public ::testing::Test {
 public:
  void SetUp() override {
    orv_i18n::set_language("en");
    fs::create_directories(folder);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
  }
  void TearDown() override {
    if (api) api->shutdown();
  }

  // Written beside and renamed over, so the watcher never reads half a file.
  void write_policy(const Json& document) {
    const fs::path next = folder / "policy.json.next";
    apitest::write_file(next, document.dump());
    ::chmod(next.c_str(), 0644);
    fs::rename(next, policy_path());
  }
  fs::path policy_path() const { return folder / "policy.json"; }

  void open(const Json& servers = Json::array(), std::optional<Json> settings = std::nullopt) {
    apitest::write_file(data.path() / "servers.json", Json{{"groups", Json::array()}, {"servers", servers}}.dump());
    if (settings) apitest::write_file(data.path() / "settings.json", settings->dump());
    orv_api::ApiOptions options = apitest::test_options(audit);
    options.policy_path = policy_path();
    options.policy_owner = ::getuid();
    auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }

  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call_from("main", channel, std::move(args));
  }
  // The record of the nth event of that name, once it is there.
  std::optional<apitest::Record> wait_event(std::string_view name, std::size_t nth = 0) {
    std::optional<apitest::Record> found;
    test_support::eventually(
        [&] {
          auto records = audit->named(name);
          if (records.size() <= nth) return false;
          found = records[nth];
          return true;
        },
        std::chrono::seconds(10));
    return found;
  }

  apitest::TempDir dir{"policy-api"};
  fs::path folder = dir.path() / "etc";
  apitest::TempDir data{"policy-api-data"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

}  // namespace policytest
