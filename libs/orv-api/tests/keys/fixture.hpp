// The keys and certificate tests' common ground: a real API over a scratch
// data folder whose vault has a master password, a catalogue with one SSH
// server, and key files made by ssh-keygen, openssl and puttygen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "support.hpp"
#include "test_support/process.hpp"
#include "test_support/ssh_keys.hpp"

namespace keystest {

using apitest::j;
using orv_core::Json;

inline constexpr std::string_view kMaster = "correct horse battery";

class KeysApi : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    apitest::write_file(data.path() / "servers.json",
                        R"({"groups":[],"servers":[{"id":"srv1","name":"web","host":"web.test","port":2222}]})");
    orv_api::ApiOptions options = apitest::test_options(audit);
    auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    auto st = call("vault:setMaster", {nullptr, std::string(kMaster)});
    ASSERT_TRUE(st) << st.error().message;
  }
  void TearDown() override { api->shutdown(); }

  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call_from("main", channel, std::move(args));
  }
  Json ok(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r.value_or(Json());
  }
  orv_api::ApiError err(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_FALSE(r) << channel << ": " << (r ? r->dump() : "");
    return r ? orv_api::ApiError{} : r.error();
  }

  orv_vault::vault::Vault& vault() { return *api->core()->vault; }

  // A key made by ssh-keygen in the key folder; `type` "ed25519", "rsa", "ecdsa".
  test_support::KeyPair key(const std::string& name, const std::string& type = "ed25519",
                            const std::string& passphrase = "") {
    auto made = test_support::make_key(keys.path(), name, type, passphrase);
    EXPECT_FALSE(made.public_line.empty()) << name;
    return made;
  }
  std::string text_of(const test_support::KeyPair& k) { return apitest::read_file(k.private_path); }

  // Imports a key file into srv1 for `user`; the saved account.
  Json import_file(const test_support::KeyPair& k, const std::string& user = "deploy") {
    Json in = Json::object();
    in["serverId"] = "srv1";
    in["username"] = user;
    in["source"] = Json{{"path", k.private_path.string()}};
    Json r = ok("keys:import", {in});
    EXPECT_EQ(r.value("ok", false), true) << r.dump();
    return r.value("account", Json());
  }

  std::vector<Json> details(std::string_view event) {
    std::vector<Json> out;
    for (const auto& r : audit->named(event)) out.push_back(r.fields.detail.value_or(Json()));
    return out;
  }

  // The member names of an object, in order.
  static std::vector<std::string> names(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [name, value] : object.items()) out.push_back(name);
    return out;
  }

  apitest::TempDir data{"keys-api"};
  apitest::TempDir keys{"keys-files"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

}  // namespace keystest
