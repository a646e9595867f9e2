// A real API over a scratch data folder, with a policy the test may write,
// and a fake Bitwarden tool whose vault holds the item "db-1".
#pragma once

#include <string>

#include "orv-extpm/tests/fake_tool.hpp"
#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "policy/fixture.hpp"

namespace extpmtest {

using extpm_test::FakeJson;
using orv_core::Json;

// Gives password manager tests a running API and a fake tool to call. fresh_state() fills the
// tool's vault, and the fixture's methods send channel calls and check how they end. bitwarden()
// has to run before login(), since it returns the profile id that login() takes and points that
// profile at the fake tool.
inline constexpr const char* kMaster = "master-pw";
inline constexpr const char* kEmail = "me@example.org";

inline FakeJson item(const std::string& id, const std::string& name, const std::string& password) {
  return {{"id", id},
          {"name", name},
          {"type", 1},
          {"organizationId", nullptr},
          {"revisionDate", "2025-05-05T00:00:00.000Z"},
          {"login", {{"username", "root"}, {"password", password}, {"uris", FakeJson::array()}}},
          {"fields", FakeJson::array()}};
}

// The state starts with no token or email set. Its one account is kEmail with kMaster, the same
// pair that login() sends.
inline FakeJson fresh_state(const std::string& password = "pw-of-item") {
  return {{"version", "2024.6.0"},
          {"server", nullptr},
          {"email", nullptr},
          {"token", nullptr},
          {"accounts", {{kEmail, {{"password", kMaster}}}}},
          {"items", {item("db-1", "Database", password)}}};
}

class ExtPmApi : public policytest::PolicyApi {
 protected:
  // A failure is recorded with EXPECT, because gtest's ASSERT cannot be used in a function that
  // returns a value. The test therefore runs on, with a null Json as the result.
  Json ok(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // The reverse of ok(): the call must fail. An unexpected success is recorded as a test failure
  // and gives an empty string.
  std::string code(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_FALSE(r) << channel << " answered " << (r ? r->dump() : "");
    return r ? std::string() : std::string(r.error().code);
  }
  const std::shared_ptr<orv_api::Core>& core() { return api->core(); }

  // A Bitwarden profile pinned to the fake tool.
  std::string bitwarden(const std::string& name = "Work") {
    const Json saved = ok("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", name}}});
    const std::string id = saved.value("id", "");
    EXPECT_TRUE(core()->extpm->set_cli_path(id, tool.path()));
    return id;
  }
  void login(const std::string& id) {
    ok("extpm:login", {id, Json{{"email", kEmail}, {"password", kMaster}}});
  }
  std::vector<apitest::Record> records(std::string_view event) { return audit->named(event); }

  // gtest builds a new fixture object for each test, so edits to the vault in one test do not
  // reach the next.
  extpm_test::FakeTool tool{"bw", "bw", fresh_state()};
};

}  // namespace extpmtest
