/*
 * Pins down how backup data is read from JSON and written back, by comparing exact output text.
 * Table rows go through read_backup_data and then to_json, so a row shows what is accepted, what
 * is dropped or filled in, and in which order it comes out. Accounts take the same path, wrapped
 * in a vault. Two more tests look at the structs in memory: one for a field the writer leaves out,
 * one for the name taken from an account's external value.
 */
#include "orv_store/portability/document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orv_core/json.hpp"

namespace orv_store::portability {
namespace {

// A text that does not parse is recorded as a failure and read as null; EXPECT does not stop the
// test, so the empty optional must not be dereferenced.
Json parsed(std::string_view text) {
  auto v = orv_core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// A document read and written again; "refused" when reading fails.
std::string round_trip(std::string_view text) {
  auto data = read_backup_data(parsed(text));
  if (!data) return "refused";
  return to_json(*data).dump();
}

struct Case {
  const char* input;
  const char* written;
};

// A null section counts as absent, while one of a wrong type, such as settings given as a list,
// refuses the whole document. A list is read by position: in [{"a":1},null,[]] the first slot is
// settings, the second is skipped and the third is themes. Seven slots are accepted, eight are
// not. A missing groups, servers or accounts list is written as empty, yet null for groups or
// accounts is refused.
TEST(BackupDocument, ReadsAndWritesSections) {
  const Case cases[] = {
      {R"({})", R"({})"},
      {R"([])", R"({})"},
      {R"({"themes":[]})", R"({"themes":[]})"},
      {R"({"themes":null})", R"({})"},
      {R"({"notes":[1],"bookmarks":[{"b":1,"a":2}]})", R"({"bookmarks":[{"b":1,"a":2}]})"},
      // Sections come out in document order whatever the input order.
      {R"({"batchSets":[],"settings":{"z":1,"a":2},"knownHosts":{}})",
       R"({"settings":{"z":1,"a":2},"knownHosts":{},"batchSets":[]})"},
      {R"({"vault":{"accounts":[]}})", R"({"vault":{"accounts":[]}})"},
      {R"({"vault":{"external_pm":[{"id":"p"}]}})", R"({"vault":{"accounts":[],"external_pm":[{"id":"p"}]}})"},
      {R"({"vault":[]})", R"({"vault":{"accounts":[]}})"},
      {R"({"servers":{}})", R"({"servers":{"groups":[],"servers":[]}})"},
      {R"({"servers":[[{"id":"g"}],[7,"x"]]})", R"({"servers":{"groups":[{"id":"g"}],"servers":[7,"x"]}})"},
      {R"({"servers":{"groups":null}})", "refused"},
      {R"({"servers":{"groups":[],"servers":{}}})", "refused"},
      {R"({"servers":[[],[],[]]})", "refused"},
      {R"({"settings":[]})", "refused"},
      {R"({"knownHosts":"x"})", "refused"},
      {R"({"themes":{}})", "refused"},
      {R"({"vault":{"accounts":null}})", "refused"},
      {R"({"vault":{"external_pm":{}}})", "refused"},
      {R"([null,null,null,null,null,null,null])", R"({})"},
      {R"([null,null,null,null,null,null,null,null])", "refused"},
      {R"([{"a":1},null,[]])", R"({"settings":{"a":1},"themes":[]})"},
      {R"("x")", "refused"},
      {R"(5)", "refused"},
  };
  // Text is compared with text, so a change in the order of members fails a row too.
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.input), c.written) << c.input;
}

// One refused account refuses the document as a whole, so the answer is then just "refused".
std::string account_round_trip(std::string_view account) {
  return round_trip(std::string(R"({"vault":{"accounts":[)") + std::string(account) + "]}}");
}

std::string written_account(std::string_view fields) {
  return std::string(R"({"vault":{"accounts":[{)") + std::string(fields) + "}]}}";
}

// Read by position, an account needs its first four values and may have 16; 3 and 17 are refused.
// The kind is a text or an object with that one name set to null. Timestamps are signed 64-bit
// integers: 9007199254740993, which a double cannot hold, comes back unchanged,
// 9223372036854775808 is one too large, and 1.0 is refused as a fraction. Port 65535 passes, 70000
// and -1 do not.
TEST(BackupDocument, ReadsAndWritesAccounts) {
  // The shortest accepted account as written: server comes out as null and both timestamps as 0
  // although the input lacks them, while the other absent fields are left out.
  const std::string bare = R"("id":"a","server":null,"username":"u","kind":"password","createdAt":0,"updatedAt":0)";
  const struct {
    std::string input;
    std::string written;
  } cases[] = {
      {R"({"id":"a","username":"u","kind":"password"})", written_account(bare)},
      {R"(["a",null,"u"])", "refused"},
      {R"(["a",null,"u","password"])", written_account(bare)},
      {R"({"id":"a","username":"u","kind":"password","server":null})", written_account(bare)},
      // Every field, in the written order; "passphrase" is dropped.
      {R"({"loginPassword":"lp","certPath":"/c","certificate":"cert","external":{"x":[1]},"source":"s",
           "updatedAt":-2,"createdAt":9007199254740993,"note":"n","keyPath":"/k","privateKey":"pk",
           "passphrase":"pp","secret":"sec","kind":"key","username":"u",
           "server":{"port":22,"host":"h","name":"n","id":"s1"},"id":"a","unknown":1})",
       written_account(R"("id":"a","server":{"id":"s1","name":"n","host":"h","port":22},"username":"u",)"
                       R"("kind":"key","secret":"sec","privateKey":"pk","keyPath":"/k","note":"n",)"
                       R"("createdAt":9007199254740993,"updatedAt":-2,"source":"s","external":{"x":[1]},)"
                       R"("certificate":"cert","certPath":"/c","loginPassword":"lp")")},
      {R"(["a",["s","n","h",65535],"u",{"key":null},null,null,null,null,null,5,6,null,null,null,null,null])",
       written_account(R"("id":"a","server":{"id":"s","name":"n","host":"h","port":65535},"username":"u",)"
                       R"("kind":"key","createdAt":5,"updatedAt":6)")},
      {R"(["a",null,"u","key",null,null,null,null,null,0,0,null,null,null,null,null,null])", "refused"},
      // Refused values.
      {R"({"id":"a","username":"u","kind":"Password"})", "refused"},
      {R"({"id":"a","username":"u","kind":{"key":1}})", "refused"},
      {R"({"id":"a","username":"u","kind":{"key":null,"password":null}})", "refused"},
      {R"({"id":"a","username":"u","kind":{}})", "refused"},
      {R"({"id":"a","username":"u","kind":["key"]})", "refused"},
      {R"({"id":"a","username":"u"})", "refused"},
      {R"({"id":"a","kind":"key"})", "refused"},
      {R"({"username":"u","kind":"key"})", "refused"},
      {R"({"id":1,"username":"u","kind":"key"})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","createdAt":null})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","createdAt":1.0})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","createdAt":1e3})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","createdAt":"12"})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","updatedAt":9223372036854775808})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","note":5})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","secret":true})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","server":{"id":"s","host":"h","port":1}})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","server":{"id":"s","name":"n","host":"h","port":70000}})",
       "refused"},
      {R"({"id":"a","username":"u","kind":"key","server":{"id":"s","name":"n","host":"h","port":-1}})",
       "refused"},
      {R"({"id":"a","username":"u","kind":"key","server":{"id":"s","name":"n","host":"h","port":22.0}})",
       "refused"},
      {R"({"id":"a","username":"u","kind":"key","server":["s","n","h"]})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","server":["s","n","h",1,2]})", "refused"},
      {R"({"id":"a","username":"u","kind":"key","server":"s"})", "refused"},
      {R"("a")", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(account_round_trip(c.input), c.written) << c.input;
}

// The writer drops the passphrase, so a round trip cannot show whether it was read; the struct
// itself has to be looked at.
TEST(BackupDocument, KeepsAReadPassphraseInMemory) {
  auto data = read_backup_data(parsed(R"({"vault":{"accounts":[{"id":"a","username":"u","kind":"key",
      "passphrase":"pp"}]}})"));
  ASSERT_TRUE(data.has_value());
  const auto& account = data->vault->accounts.at(0);
  ASSERT_TRUE(account.passphrase.has_value());
  EXPECT_EQ(account.passphrase->view(), "pp");
  EXPECT_FALSE(account.secret.has_value());
}

// The name must be a text at display.itemName. A number there, or another shape around it, gives
// no name and no error.
TEST(BackupDocument, NamesTheLinkedItem) {
  const struct {
    const char* external;
    std::optional<std::string> name;
  } cases[] = {
      {R"({"display":{"itemName":"Prod root"}})", "Prod root"},
      {R"({"display":{"itemName":5}})", std::nullopt},
      {R"({"display":"Prod root"})", std::nullopt},
      {R"({"itemName":"x"})", std::nullopt},
      {R"([{"display":{"itemName":"x"}}])", std::nullopt},
  };
  for (const auto& c : cases) {
    PortableAccount a;
    a.external = parsed(c.external);
    EXPECT_EQ(a.external_item_name(), c.name) << c.external;
  }
  EXPECT_EQ(PortableAccount{}.external_item_name(), std::nullopt);
}

}  // namespace
}  // namespace orv_store::portability
