// The theme store on a real folder: listing, saving, removing and importing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_store/themes.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using orv_core::Json;
using orv_store::themes::ThemeStore;
using orv_store::themes::unique_theme_id;
using store_test::J;
using store_test::write_file;

// Runs ThemeStore against a temporary data folder and checks both what it returns and what is left
// on disk. put() writes files past the store to set up states that saving would not produce, such
// as two files with one id; files() and listed_ids() then show the folder and the store's view of
// it. Import tests read from a second temporary folder or the fixtures. Free ids and export file
// names are checked at the end without a store.
std::string fixture_path(std::string_view name) {
  return std::string(VARNHELM_SOURCE_DIR) + "/libs/orv-store/tests/fixtures/themes/" +
         std::string(name);
}

class ThemeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { orv_i18n::set_language("ko"); }

  fs::path themes() const { return data_.path() / "themes"; }
  // Creates the folder itself, since the store may not have been used yet.
  void put(std::string_view name, std::string_view text) {
    fs::create_directories(themes());
    write_file(themes() / name, text);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(themes()))
      out.push_back(e.path().filename().string());
    // The order of a directory iterator is unspecified, so names are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keeps the order of list(), because that order is part of what the tests check.
  std::vector<std::string> listed_ids() const {
    std::vector<std::string> out;
    const auto list = store_.list();
    for (const auto& t : *list) out.push_back(t["id"]);
    return out;
  }

  // Must be declared before store_, which is built from its path; members are also destroyed in
  // reverse, so the folder outlives the store.
  store_test::TempDir data_;
  ThemeStore store_{data_.path()};
};

TEST_F(ThemeStoreTest, ListsOnlyReadableThemeFilesInByteOrder) {
  // Listing a fresh data folder gives an empty list and creates the themes folder on the way.
  EXPECT_EQ(store_.list()->size(), 0U);
  EXPECT_TRUE(fs::is_directory(themes()));

  put("b.json", R"({"id":"b","name":"B","extra":[1]})");
  // Stands beside "b.json", so the test needs a file system that tells case apart.
  put("B.json", R"({"id":"B","name":"upper"})");
  put("10.json", R"({"id":"ten","name":"10"})");
  put("2.json", R"({"id":"two","name":"2"})");
  put("UPPER.JSON", R"({"id":"u","name":"u"})");
  put("no-name.json", R"({"id":"n"})");
  put("broken.json", "{");
  put("array.json", "[]");
  put(".json", R"({"id":"dot","name":"dot"})");
  put("bom.json", "\xEF\xBB\xBF{\"id\":\"bom\",\"name\":\"bom\"}");
  put("bad-\xFF.json", R"({"id":"latin","name":"latin"})");
  fs::create_directory(themes() / "dir.json");
  // Names sort by byte: "." before "1", "1" before "2", capitals before small letters, so
  // "10.json" precedes "2.json". The others are left out without an error: extension in capitals,
  // no name, broken JSON, an array, a byte order mark, a name that is not UTF-8, and a folder.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"dot", "ten", "two", "B", "b"}));
  EXPECT_EQ((*store_.list())[4]["extra"], J("[1]"));  // as stored, not normalised again
}

TEST_F(ThemeStoreTest, ReadsFilesUpToOneMebibyte) {
  // Blanks after the object are valid JSON, so the size alone decides. The size must not be below
  // the text's own length, or the unsigned subtraction would wrap.
  auto padded = [](std::string_view id, std::size_t size) {
    std::string text = "{\"id\":\"" + std::string(id) + "\",\"name\":\"n\"}";
    text.append(size - text.size(), ' ');
    return text;
  };
  put("fits.json", padded("fits", 1048576));
  put("over.json", padded("over", 1048577));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"fits"}));

  // Import has the same limit and goes on after the failed file. "fits" is already stored, so the
  // import gets "fits-2".
  auto result = store_.import_files({themes() / "over.json", themes() / "fits.json"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->errors,
            (std::vector<std::string>{"over.json: The file is too large. (1 MB at most)"}));
  ASSERT_EQ(result->imported.size(), 1U);
  EXPECT_EQ(result->imported[0]["id"], "fits-2");
}

TEST_F(ThemeStoreTest, SaveKeepsOneFilePerId) {
  put("Dark.json", R"({"id":"x","name":"first"})");
  put("a.json", R"({"id":"x","name":"second"})");
  put("Keep.json", R"({"id":"Keep","name":"old"})");
  // Files are read in the order Dark, Keep, a, and listing does not merge the two that share an
  // id.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"x", "Keep", "x"}));

  auto saved = store_.save(J(R"({"id":"x","name":"third","ui":{"bg":"#000"}})"));
  ASSERT_TRUE(saved) << saved.error().display();
  // Both old files with the id "x" are gone, whatever their names, and one named after the id
  // takes their place.
  EXPECT_EQ(files(), (std::vector<std::string>{"Keep.json", "x.json"}));
  // Saved files end without a line break, unlike exported ones.
  EXPECT_EQ(store_test::read_file(themes() / "x.json"),
            orv_core::jsjson::to_js_value_string(*saved));
  // The owner alone may read and write the file.
  EXPECT_EQ(store_test::file_mode(themes() / "x.json"), 0600U);

  // An id that cleans differently is stored under the cleaned id; the old file stays.
  ASSERT_TRUE(store_.save(J(R"({"id":"Keep","name":"new"})")));
  EXPECT_EQ(files(), (std::vector<std::string>{"Keep.json", "keep.json", "x.json"}));

  EXPECT_EQ(store_.save(J(R"({"id":"ornivale-dim","name":"n"})")).error().key(),
            "be.store.themes.builtinSave");
  EXPECT_EQ(store_.save(J("null")).error().key(), "be.store.themes.invalid");
  // save_normalized() does not clean the id but refuses one that is not clean already.
  EXPECT_EQ(store_.save_normalized(J(R"({"id":"Not Clean","name":"n"})")).error().key(),
            "be.store.themes.badId");
}

TEST_F(ThemeStoreTest, RemoveDeletesEveryCopyOfAnId) {
  put("Dark.json", R"({"id":"x","name":"first"})");
  put("a.json", R"({"id":"x","name":"second"})");
  put("y.json", R"({"id":"y","name":"why"})");
  auto removed = store_.remove("x");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, "second");  // the later file in folder order
  EXPECT_EQ(files(), (std::vector<std::string>{"y.json"}));
  // An unknown id is no error: the call succeeds and returns no name.
  EXPECT_EQ(*store_.remove("x"), std::nullopt);
  EXPECT_EQ(*store_.remove("Y"), std::nullopt);  // compared as given

  EXPECT_EQ(store_.remove("varnhelm-dark").error().display(), "Built-in themes can't be deleted.");
  // Former ids of built-in themes are protected like the current ones, while an empty id is a bad
  // request.
  EXPECT_EQ(store_.remove("quorbel-dark").error().key(), "be.store.themes.builtinDelete");
  EXPECT_EQ(store_.remove("").error().key(), "be.store.common.badRequest");
}

TEST_F(ThemeStoreTest, ImportGivesEveryThemeAFreeId) {
  store_test::TempDir src;
  write_file(src / "dup.json", R"({"id":"varnhelm-dark","name":"Copy of dark"})");
  write_file(src / "anon.json", R"({"ui":{"bg":"#111"},"id":null,"name":"!!"})");
  auto r =
      store_.import_files({src / "dup.json", src / "dup.json", src / "anon.json", src / "anon.json",
                           fixture_path("settings.json"), fixture_path("Dracula.itermcolors")});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->errors.empty());
  std::vector<std::string> ids;
  for (const auto& t : r->imported) ids.push_back(t["id"]);
  // The built-in id is taken from the start, so the two copies get -2 and -3. The null id becomes
  // the file name "anon", free once and then "anon-2". "settings-2" is the scheme's own name and
  // not a number added for a clash.
  EXPECT_EQ(ids, (std::vector<std::string>{"varnhelm-dark-2", "varnhelm-dark-3", "anon", "anon-2",
                                           "settings-2", "campbell", "dracula"}));
  EXPECT_EQ(r->imported[0]["extends"], "varnhelm-dark");
  EXPECT_EQ(r->imported[6]["terminal"]["red"], "#ff5555");
  EXPECT_EQ(listed_ids().size(), 7U);
  const Json as_json = r->to_json();
  // With no errors the member is still there, as an empty array.
  EXPECT_EQ(as_json["errors"], Json::array());
  EXPECT_EQ(as_json.begin().key(), "imported");
}

TEST_F(ThemeStoreTest, ImportReportsEachFailedFile) {
  store_test::TempDir src;
  fs::create_directory(src / "folder.json");
  write_file(src / "bad.json", "not json");
  write_file(src / "three.json",
             R"({"schemes":[{"name":"One","background":"#000"},{"name":"Two","background":"#111"},
                            {"name":"Three","background":"#222"}]})");
  // A file in the way that cannot be replaced stops the rest of that import file.
  put("two.json", "[]");
  // The file holds an array and is not listed, so the id "two" looks free and the save fails only
  // when it tries to replace this file.
  store_test::refuse_writes(themes() / "two.json");
  auto r = store_.import_files({src / "folder.json", src / "missing.json", src / "bad.json",
                                src / "three.json", fixture_path("binary.itermcolors")});
  // The call as a whole succeeds even though each of the five files has an error; failures are
  // reported per file.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->errors.size(), 5U);
  EXPECT_EQ(r->errors[0], "folder.json: This is not a file.");
  EXPECT_EQ(r->errors[1], "missing.json: No such file or directory (os error 2)");
  EXPECT_EQ(r->errors[2], "bad.json: The JSON format is not valid.");
  // Just the start is compared, because the rest is the text of the write error.
  EXPECT_EQ(r->errors[3].rfind("three.json: ", 0), 0U) << r->errors[3];
  EXPECT_EQ(r->errors[4],
            "binary.itermcolors: Binary plist files are not supported. Use an "
            ".itermcolors file in XML format.");
  // "One" was saved before the failure and is kept, so three.json has an entry in both lists.
  ASSERT_EQ(r->imported.size(), 1U);
  EXPECT_EQ(r->imported[0]["id"], "one");
  EXPECT_FALSE(fs::exists(themes() / "three.json"));
}

TEST(ThemeIds, UniqueIdsStayWithinSixtyFourCharacters) {
  const std::string long_id(64, 'a');
  std::set<std::string> used{long_id};
  // The suffix counts towards the 64 characters: the id is cut to 62 and "-2" fills the rest.
  EXPECT_EQ(unique_theme_id(long_id, used), std::string(62, 'a') + "-2");
  for (int n = 2; n <= 9; ++n) used.insert(std::string(62, 'a') + "-" + std::to_string(n));
  // With 2 to 9 taken, "-10" needs three characters, so one more letter is cut: 61 + 3 = 64.
  EXPECT_EQ(unique_theme_id(long_id, used), std::string(61, 'a') + "-10");
  EXPECT_EQ(unique_theme_id("", {}), "theme");
  EXPECT_EQ(unique_theme_id("!!", {"theme"}), "theme-2");
  // The id is cleaned first and then clashes with a built-in theme, although the set of used ids
  // is empty.
  EXPECT_EQ(unique_theme_id("Builtin-Nord", {}), "builtin-nord-2");

  using orv_store::themes::export_file_name;
  const Json id = J(R"("My Theme")");
  const Json name = J(R"("Night Owl")");
  const Json blank = J(R"("!!")");
  EXPECT_EQ(export_file_name(&id, &name), "my-theme.json");
  // The id "!!" cleans to nothing, so the name is used; when that gives nothing either, the file
  // is called "theme".
  EXPECT_EQ(export_file_name(&blank, &name), "night-owl.json");
  EXPECT_EQ(export_file_name(nullptr, &blank), "theme.json");
}

}  // namespace
