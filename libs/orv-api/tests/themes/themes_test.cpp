// The user-theme channels on a real themes folder: saving, removing, importing
// and exporting, with the audit records each change leaves.
#include "orv_api/themes.hpp"

#include <gtest/gtest.h>

#include "orv_api/api.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/theme_builtin.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_core::Json;
namespace th = orv_api::themes;

// Calls the theme functions directly on a real folder, so a test can compare the answer, the
// stored list and the audit records of one change. GoogleTest builds a new fixture for each test,
// so the record counts start from zero.
class Themes : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }

  // Declared before the store, which is built from its path; members are initialised in
  // declaration order.
  apitest::TempDir dir;
  apitest::MemoryAudit audit;
  th::ThemeStore store{dir.path()};
};

TEST_F(Themes, SaveAuditsAndAnswersTheList) {
  auto saved = th::save(store, audit, j(R"({"id":"night","name":"Night"})"));
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_TRUE(saved->is_array());
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0]["id"], "night");
  auto records = audit.named("theme.save");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orv_core::audit::Level::Info);
  // Compared as a whole object, so an extra member in the detail fails too.
  EXPECT_EQ(*records[0].fields.detail, j(R"({"id":"night","name":"Night"})"));
  EXPECT_FALSE(records[0].fields.server);
  EXPECT_EQ(*th::list(store), *saved);
}

TEST_F(Themes, BuiltInIdIsRefusedWithoutAudit) {
  // Taken from the built-in list itself, so the test does not depend on a particular id.
  const Json builtin = orv_store::themes::normalize::builtin_themes::THEMES().at(0);
  auto saved = th::save(store, audit, builtin);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "failed");
  // Looks at all records, not just "theme.save": a refusal leaves none under another name either.
  EXPECT_TRUE(audit.records().empty());
}

TEST_F(Themes, RemoveAuditsOnlyWhatWasDeleted) {
  ASSERT_TRUE(th::save(store, audit, j(R"({"id":"a","name":"A"})")));
  ASSERT_TRUE(th::save(store, audit, j(R"({"id":"b","name":"B"})")));

  // An unknown id is no error: the answer is the unchanged list of two, and nothing is audited.
  auto none = th::remove(store, audit, "missing");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 2u);
  EXPECT_TRUE(audit.named("theme.remove").empty());

  auto left = th::remove(store, audit, "a");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0]["id"], "b");
  auto records = audit.named("theme.remove");
  ASSERT_EQ(records.size(), 1u);
  // The call passes only the id "a", so the name "A" in the record has to come from the stored
  // theme.
  EXPECT_EQ(*records[0].fields.detail, j(R"({"id":"a","name":"A"})"));
}

TEST_F(Themes, ImportCountsFilesIdsAndFailures) {
  const auto src = dir / "src";
  apitest::write_file(src / "one.json", R"({"id":"one","name":"One"})");
  apitest::write_file(src / "two.json", R"({"id":"two","name":"Two"})");
  apitest::write_file(src / "bad.json", "{ not json");
  // The broken file stands in the middle, so importing "two" shows that one failure does not end
  // the run.
  auto result = th::import_files(store, audit, {src / "one.json", src / "bad.json", src / "two.json"});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ((*result)["imported"].size(), 2u);
  ASSERT_EQ((*result)["errors"].size(), 1u);

  auto records = audit.named("theme.import");
  // One record covers the whole call, not one for each file.
  ASSERT_EQ(records.size(), 1u);
  const Json& d = *records[0].fields.detail;
  // Names without their folder, in the order given, with the failed file among them.
  EXPECT_EQ(d["files"], j(R"(["one.json","bad.json","two.json"])"));
  EXPECT_EQ(d["imported"], 2);
  EXPECT_EQ(d["ids"].size(), 2u);
  EXPECT_EQ(d["ids"][0], (*result)["imported"][0]["id"]);
  EXPECT_EQ(d["failed"], 1);
  // Members in the order the audit log shows them.
  std::vector<std::string> keys;
  // The lookups by name above pass in any order, so the keys are walked one by one.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "imported", "ids", "failed"}));
}

TEST_F(Themes, ExportAuditsTheFileName) {
  const auto out = dir / "out" / "mine.json";
  std::filesystem::create_directories(out.parent_path());
  ASSERT_TRUE(th::export_to(audit, out, j(R"({"id":"mine","name":"Mine"})")));
  EXPECT_TRUE(std::filesystem::exists(out));
  auto records = audit.named("theme.export");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ((*records[0].fields.detail)["file"], "mine.json");
  EXPECT_EQ((*records[0].fields.detail)["id"], "mine");
}

TEST_F(Themes, ExportFileNameFromIdOrName) {
  // The id wins over the name "x"; it is lowercased and its space becomes a hyphen.
  EXPECT_EQ(th::export_file_name(j(R"({"id":"Dark Sky","name":"x"})")), "dark-sky.json");
  EXPECT_EQ(th::export_file_name(j(R"({"name":"Warm"})")), "warm.json");
  // A number has neither id nor name, which leaves the fallback name.
  EXPECT_EQ(th::export_file_name(j("42")), "theme.json");
}

TEST_F(Themes, TheFolderForOpeningIsCreatedWhenMissing) {
  th::ThemeStore nested{dir / "a"};
  auto folder = th::dir_for_open(nested);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, dir / "a" / "themes");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));

  // A plain file sits where the store's base folder belongs, so "themes" cannot be made below it
  // and the call answers an error.
  apitest::write_file(dir / "blocked", "a file where the folder should be");
  EXPECT_FALSE(th::dir_for_open(th::ThemeStore{dir / "blocked"}));
}

// Runs the same channels by name through a whole Api, which covers the routing and the argument
// checks.
class ThemeChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    orv_api::ApiOptions options = apitest::no_policy_options();
    options.audit = audit;
    options.apply_language = false;
    auto opened = orv_api::Api::open_with(dir.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void TearDown() override {
    // Null when opening failed in SetUp, since TearDown still runs after a fatal failure there.
    if (api) api->shutdown();
  }
  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call_from("main", channel, std::move(args));
  }

  // Declared first and so destroyed last, after the api that works in this folder.
  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

TEST_F(ThemeChannels, RoutedThroughTheDispatcher) {
  EXPECT_EQ(call("themes:list").value(), Json::array());
  auto saved = call("themes:save", {j(R"({"id":"x","name":"X"})")});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(call("settings:userThemes").value(), *saved);
  EXPECT_EQ(call("themes:list").value(), *saved);
  EXPECT_FALSE(call("themes:save"));  // null is no theme

  // A number is no theme id, so the call fails with the bad-request text, rendered here in the
  // language SetUp chose.
  auto bad = call("themes:remove", {Json(5)});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, orv_i18n::Msg("be.api.error.badRequest").render());
  EXPECT_EQ(call("themes:remove", {Json("x")}).value(), Json::array());
}

}  // namespace
