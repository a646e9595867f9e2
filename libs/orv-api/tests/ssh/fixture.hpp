// A real API over a scratch data folder for the SSH groundwork tests: a
// catalogue and settings written before start, a vault with a master
// password, and the service state built over the core.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/ssh/inner.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "support.hpp"

namespace sshtest {

using apitest::j;
using orv_core::Json;
using orv_store::servers::ServerEntry;

// A test calls open() first, from SetUp or its own start step; core(), entry() and account() use
// the API and service state it creates.
class SshApi : public ::testing::Test {
 protected:
  // `servers`: the catalogue's server list; `settings`: settings.json when given.
  void open(const Json& servers, std::optional<Json> settings = std::nullopt,
            std::chrono::nanoseconds linger = orv_api::jump::kLinger) {
    // Tests compare rendered messages, so the language is fixed before anything can produce one.
    orv_i18n::set_language("en");
    Json file = Json::object();
    file["groups"] = Json::array();
    file["servers"] = servers;
    // Both files have to be in place before the API is opened on the folder.
    apitest::write_file(data.path() / "servers.json", file.dump());
    if (settings) apitest::write_file(data.path() / "settings.json", settings->dump());
    orv_api::ApiOptions options = apitest::test_options(audit);
    auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    auto master = api->call_from("main", "vault:setMaster", {nullptr, "correct horse battery"});
    ASSERT_TRUE(master) << master.error().message;
    inner = std::make_unique<orv_api::ssh::Inner>(core(), orv_api::jump::JumpPool(core()->runtime, linger));
  }
  // The order matters: pooled connections go first, then the service state built over the core,
  // and only then is the API shut down. The null checks cover an open() that failed halfway.
  void TearDown() override {
    if (inner) inner->pool().clear();
    inner.reset();
    if (api) api->shutdown();
  }

  const std::shared_ptr<orv_api::Core>& core() { return api->core(); }
  // Looks the server up anew on each call, so a test sees changes made since. A missing id fails
  // the test but still yields an empty entry.
  ServerEntry entry(std::string_view id) {
    auto found = inner->server_entry(id);
    EXPECT_TRUE(found) << id;
    return found.value_or(ServerEntry());
  }
  // A vault account of the server.
  std::string account(const std::string& server, const std::string& user, orv_vault::types::VaultKind kind,
                      std::optional<std::string> secret, std::optional<std::string> key_path = std::nullopt) {
    // A key login can be saved with only a key path and no secret. If saving fails, the test is
    // marked failed and the id is empty.
    orv_vault::types::VaultAccountInput in;
    in.server_id = server;
    in.username = user;
    in.kind = kind;
    if (secret) in.secret = orv_vault::SecretString(*secret);
    in.key_path = std::move(key_path);
    auto saved = core()->vault->save(std::move(in));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().display());
    return saved ? saved->id : std::string();
  }

  // Declared first and so destroyed last, after the members that work on the folder.
  apitest::TempDir data{"ssh-api"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::unique_ptr<orv_api::ssh::Inner> inner;
};

// {"id", "name", "host", "port", ...extra}
inline Json server(std::string id, std::string host, std::uint16_t port, Json extra = Json::object()) {
  Json s = Json::object();
  s["id"] = id;
  s["name"] = "n-" + id;
  s["host"] = std::move(host);
  s["port"] = port;
  // Extras are copied last, so one with the same key replaces a default such as the name, which is
  // "n-s1" for id "s1".
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

// Meant as the extra of server(): via("h0") adds {"via":{"serverId":"h0"}}, which makes h0 the hop
// before that server.
inline Json via(std::string id) { return Json{{"via", Json{{"serverId", std::move(id)}}}}; }

}  // namespace sshtest
