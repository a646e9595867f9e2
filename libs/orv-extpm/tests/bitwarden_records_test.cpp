/*
 * Checks the readers for Bitwarden's JSON records on literal input: unlisted keys are skipped,
 * null counts as absent for optional fields, and a wrong type, a repeated key or trailing content
 * fails the whole read. Each test pairs accepted input with input that must be refused.
 */
#include <string>

#include <gtest/gtest.h>

#include "orv_extpm/bitwarden.hpp"

namespace {

using namespace orv_extpm::bitwarden;

TEST(BitwardenRecords, StatusAndEditedSkipUnlistedKeys) {
  auto s = read_status(R"( {"serverUrl":null,"lastSync":"2026","userEmail":"a@b","status":"locked","x":{"y":[1]}} )");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "locked");
  EXPECT_FALSE(s->server_url);
  EXPECT_EQ(s->user_email, "a@b");
  EXPECT_FALSE(read_status(R"({"status":1})"));
  // A complete object followed by a second one is refused, not read up to the first end.
  EXPECT_FALSE(read_status(R"({"status":"a"} {})"));
  EXPECT_EQ(read_edited(R"({"revisionDate":"r2","login":{}})")->revision_date, "r2");
  // Plain words in place of JSON give no result.
  EXPECT_FALSE(read_edited("Saved."));
}

TEST(BitwardenRecords, ItemListReadsWholeOrNotAtAll) {
  auto items = read_items(
      R"([{"id":"a","name":"n","type":1,"organizationId":"o","login":{"username":"u","uris":[{"uri":"ssh://h"},{"match":null}]}},
          {"id":"b","login":null},{"id":"c"},{"id":"d","login":{"uris":[]}},{"id":"e","type":null}])");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 5u);
  EXPECT_EQ((*items)[0].login->uris->size(), 2u);
  EXPECT_EQ((*items)[0].login->uris->at(0).uri, "ssh://h");
  // An entry without `uri` still counts towards the size of two above; only its field is empty.
  EXPECT_FALSE((*items)[0].login->uris->at(1).uri);
  EXPECT_FALSE((*items)[1].login);
  EXPECT_FALSE((*items)[2].login);
  // An empty list is present and empty, unlike a list that is missing.
  EXPECT_TRUE((*items)[3].login->uris && (*items)[3].login->uris->empty());
  EXPECT_FALSE((*items)[4].type);

  // Each entry breaks one rule, such as a missing or null id, a type of 256 or -1, or a name given
  // twice. One bad item refuses the list, even after a good one.
  const char* bad[] = {
      R"([{"id":"a"},{"name":"no id"}])",
      R"([{"id":null}])",
      R"([{"id":"a","type":256}])",
      R"([{"id":"a","type":-1}])",
      R"([{"id":"a","type":"1"}])",
      R"([{"id":"a","name":"x","name":"y"}])",
      R"([{"id":"a","login":{"uris":{"uri":"x"}}}])",
      R"({"id":"a"})",
      R"([["a"]])",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(read_items(text)) << text;
}

TEST(BitwardenRecords, SecretItemKeepsThePasswordInAWipedBuffer) {
  auto item = read_secret_item(R"({"login":{"username":"root","password":"p\u00e4ss"},"revisionDate":"r1","notes":"x"})");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->login->password->view(), "p\xc3\xa4ss");
  EXPECT_EQ(item->login->username, "root");
  EXPECT_EQ(item->revision_date, "r1");
  auto null_password = read_secret_item(R"({"login":{"password":null}})");
  ASSERT_TRUE(null_password);
  // A null password reads as absent, not as an empty one.
  EXPECT_FALSE(null_password->login->password);
  for (const char* bad : {R"({"login":{"password":"a","password":"b"}})", R"({"login":{"password":5}})",
                          R"({"login":"x"})", R"({"revisionDate":1})"})
    EXPECT_FALSE(read_secret_item(bad)) << bad;
}

}  // namespace
