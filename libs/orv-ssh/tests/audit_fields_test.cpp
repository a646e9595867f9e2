/*
 * Checks how server, account, jump-chain and connection facts become the JSON and text of audit
 * events. JSON results are compared as dumped strings, so the order of members counts as much as
 * their values. The last test fills one AuditBase in two steps and reads the detail that fields()
 * returns before and after the optional members are set.
 */
#include "orv_ssh/audit_fields.hpp"

#include <gtest/gtest.h>

#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ssh::audit_fields {
namespace {

using orv_store::servers::ServerEntry;

ServerEntry entry(const char* json) { return ServerEntry(Json::parse(json)); }

std::string text(const Json& v) { return v.dump(); }

TEST(AuditFields, ServerAndUserReferences) {
  // The input lists its members in another order than the expected text, so server_ref must set
  // its own order: id, name, host, port.
  const ServerEntry e = entry(R"({"name": "db", "port": 2222, "id": "s1", "host": "db.local"})");
  EXPECT_EQ(text(server_ref(e)), R"({"id":"s1","name":"db","host":"db.local","port":2222})");
  EXPECT_EQ(text(user_ref(e, nullptr)), R"({"username":""})");
  const ServerEntry with_user = entry(R"({"id": "s1", "username": "ops"})");
  EXPECT_EQ(text(user_ref(with_user, nullptr)), R"({"username":"ops"})");
  orv_vault::types::CredentialSecret account;
  account.label = "Ops key";
  account.username = "root";
  // The account wins over the entry: "root" replaces "ops", and the label is added as
  // "credential".
  EXPECT_EQ(text(user_ref(with_user, &account)), R"({"username":"root","credential":"Ops key"})");
}

TEST(AuditFields, AccountTextNamesLabelOnlyWhenItDiffers) {
  orv_i18n::set_language("en");
  const ServerEntry e = entry(R"({"username": "ops"})");
  EXPECT_EQ(account_text(e, nullptr), "User: ops");
  orv_vault::types::CredentialSecret account;
  account.username = "root";
  account.label = "root";
  EXPECT_EQ(account_text(e, &account), "User: root");
  account.label = "";
  EXPECT_EQ(account_text(e, &account), "User: root");
  account.label = "Prod admin";
  EXPECT_EQ(account_text(e, &account), "Account: Prod admin / User: root");
}

TEST(AuditFields, ChainDescriptions) {
  // No hops means a direct connection, for which the three accessors give an empty result.
  ChainInfo direct;
  EXPECT_FALSE(direct.via_text());
  EXPECT_FALSE(direct.audit_via());
  EXPECT_FALSE(direct.hop());

  ChainInfo chain;
  chain.hops = {{"j1", "Bastion", "b.example", 22}, {"j2", "Inner", "10.0.0.2", 2200}};
  chain.step = 3;
  chain.total = 3;
  EXPECT_EQ(chain.via_text(), "Bastion \u2192 Inner");
  EXPECT_EQ(text(*chain.audit_via()),
            R"([{"id":"j1","name":"Bastion","host":"b.example","port":22},)"
            R"({"id":"j2","name":"Inner","host":"10.0.0.2","port":2200}])");
  EXPECT_EQ(chain.hop(), (std::pair<std::uint32_t, std::uint32_t>{3, 3}));
}

TEST(AuditFields, FieldsAddConnectionKeysToTheDetail) {
  AuditBase base;
  base.conn_id = "c1";
  base.server = Json::parse(R"({"id":"s"})");
  base.user = Json::parse(R"({"username":"u"})");
  const auto plain = base.fields(Json::parse(R"({"purpose":"shell"})"));
  EXPECT_EQ(plain.conn_id, "c1");
  EXPECT_EQ(text(*plain.detail), R"({"purpose":"shell"})");
  EXPECT_EQ(text(*plain.server), R"({"id":"s"})");

  base.duplicate_of = "t7";
  base.via = Json::parse(R"([{"id":"j"}])");
  base.chain_for = "target";
  // The caller's "via" is overwritten but keeps its place at the front, while keys new to the
  // detail are appended: duplicateOf, then chainFor.
  const auto full = base.fields(Json::parse(R"({"via":"old","purpose":"shell"})"));
  EXPECT_EQ(text(*full.detail),
            R"({"via":[{"id":"j"}],"purpose":"shell","duplicateOf":"t7","chainFor":"target"})");
  // A detail that is not an object has no room for keys and comes back unchanged, although
  // duplicate_of, via and chain_for are still set.
  EXPECT_EQ(text(*base.fields(Json("x")).detail), R"("x")");
}

}  // namespace
}  // namespace orv_ssh::audit_fields
