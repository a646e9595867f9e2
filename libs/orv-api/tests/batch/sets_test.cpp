/*
 * Exercises the store that keeps named target sets in batch.json. The store tests start in a
 * scratch directory with no file and either let save create one or write a text of their own
 * first. They then call list, save or remove and compare the returned sets, the error text or the
 * file on disk. The last test feeds parsed JSON straight to the record reader.
 */
#include <gtest/gtest.h>

#include "orv_api/batch/sets.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_api::batch;
using test_support::read_file;
using test_support::write_file;

class BatchSets : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  test_support::ScratchDir dir;
  // Members are initialised in the order they are declared: path needs dir, and store needs path.
  std::filesystem::path path = dir / "batch.json";
  SetsStore store{path};

  static TargetSet set(std::string id, std::string name, std::vector<std::string> ids = {},
                       std::optional<std::string> filter = {}) {
    return TargetSet{std::move(id), std::move(name), std::move(ids), std::move(filter)};
  }
};

TEST_F(BatchSets, FirstSaveCreatesThePrivateFile) {
  EXPECT_TRUE(store.list()->empty());
  // One save shows all the cleaning: the name is trimmed, the empty id and the second "a" go while
  // the order stays, and a filter of spaces becomes no filter.
  const auto sets = store.save(set("", "  web  ", {"a", "", "b", "a"}, "   "));
  ASSERT_TRUE(sets) << sets.error().message;
  ASSERT_EQ(sets->size(), 1u);
  const TargetSet& s = sets->front();
  // 36 characters with a 4 at index 14 is the text form of a version 4 UUID.
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_EQ(s.id[14], '4');
  EXPECT_EQ(s.name, "web");
  EXPECT_EQ(s.server_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(s.filter);
  const auto doc = orv_core::json::parse(read_file(path));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["version"], 1);
  EXPECT_EQ((*doc)["sets"][0].size(), 3u);  // no "filter"
  EXPECT_EQ(test_support::file_mode(path), 0600u);
}

TEST_F(BatchSets, IdsReplaceInPlaceAndBlankIdsAreNew) {
  ASSERT_TRUE(store.save(set("one", "A")));
  // An id with text in it keeps its spaces, and a filter of 600 characters is cut to 500.
  ASSERT_TRUE(store.save(set(" two ", "B", {}, std::string(600, 'f'))));
  ASSERT_TRUE(store.save(set("   ", "A")));
  const auto sets = store.save(set("one", "A2", {"x"}));
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 3u);
  EXPECT_EQ((*sets)[0].name, "A2");
  EXPECT_EQ((*sets)[1].id, " two ");
  EXPECT_EQ((*sets)[1].filter->size(), 500u);
  EXPECT_EQ((*sets)[2].name, "A");
  EXPECT_NE((*sets)[2].id, "   ");

  // Removing by id leaves the other set of the same name; a second removal writes nothing.
  ASSERT_EQ(store.remove((*sets)[2].id)->size(), 2u);
  // Changing permissions leaves the modification time alone, so an equal time shows there was no
  // rewrite, even for a user whom the missing write permission does not stop.
  const auto before = std::filesystem::last_write_time(path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(store.remove((*sets)[2].id)->size(), 2u);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST_F(BatchSets, NameRulesComeBeforeTheFile) {
  write_file(path, "not json");
  EXPECT_EQ(store.save(set("", " \t")).error().message, "Enter a name for the target set.");
  EXPECT_EQ(store.save(set("", std::string(101, 'n'))).error().message,
            "A target set name can have at most 100 characters.");
  EXPECT_EQ(store.save(set("", "n")).error().message, "The format of batch.json is not valid.");
  std::filesystem::remove(path);
  std::string hangul;
  // Three bytes each: 300 bytes pass as 100 characters, and the spaces around them are not
  // counted.
  for (int i = 0; i < 100; ++i) hangul += "\xea\xb0\x80";
  EXPECT_TRUE(store.save(set("", "  " + hangul + "  ")));
  EXPECT_TRUE(store.save(set("", std::string(100, 'n'))));
}

TEST_F(BatchSets, BrokenFilesRefuseEveryOperation) {
  // In turn: no version, a record without a name, a negative version, sets that are no array, and
  // a top level that is no object.
  for (const char* text : {R"({"sets":[]})", R"({"version":1,"sets":[{"id":"a"}]})", R"({"version":-1,"sets":[]})",
                           R"({"version":1,"sets":{}})", R"([1,[]])"}) {
    write_file(path, text);
    EXPECT_EQ(store.list().error().message, "The format of batch.json is not valid.") << text;
    EXPECT_FALSE(store.save(set("", "n"))) << text;
    EXPECT_FALSE(store.remove("a")) << text;
    EXPECT_EQ(read_file(path), text);
  }
  // A higher version, a record in array form, a null filter and an unknown key can all be read;
  // the removal then writes version 1.
  write_file(path, R"({"version":7,"sets":[["a","A",["s"]],{"id":"b","name":"B","filter":null,"x":1}]})");
  const auto sets = store.remove("a");
  ASSERT_TRUE(sets);
  EXPECT_EQ((*orv_core::json::parse(read_file(path)))["version"], 1);
  EXPECT_EQ(sets->front().id, "b");
}

TEST_F(BatchSets, FiveHundredSetsStopAddingButNotReplacing) {
  orv_core::Json doc{{"version", 1}, {"sets", orv_core::Json::array()}};
  for (int i = 0; i < 500; ++i) doc["sets"].push_back(set("id" + std::to_string(i), "n").to_json());
  write_file(path, orv_core::json::to_ordered(doc));
  // An empty id means a new set, which would be number 501; id7 exists, so it is replaced at index
  // 7.
  EXPECT_EQ(store.save(set("", "new")).error().message, "You can save at most 500 target sets. Delete one first.");
  const auto replaced = store.save(set("id7", "seven"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)[7].name, "seven");
  EXPECT_EQ(replaced->size(), 500u);
}

TEST_F(BatchSets, RecordReader) {
  using orv_core::json::parse;
  EXPECT_FALSE(TargetSet::from_json(*parse(R"(["only"])")));
  EXPECT_FALSE(TargetSet::from_json(*parse(R"(["a","b",[],null,5])")));
  EXPECT_FALSE(TargetSet::from_json(*parse(R"({"name":"n","serverIds":[1]})")));
  const auto s = TargetSet::from_json(*parse(R"({"name":"n"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, "");
  EXPECT_TRUE(s->server_ids.empty());
}

}  // namespace
