/*
 * Runs the JSON file reader and the atomic writer against real files in a scratch folder. Reads
 * are checked for three outcomes: the parsed document, the caller's default when nothing is there,
 * and an error that starts with the path. Writes are checked for the final bytes, the file mode
 * and the absence of leftover temporaries, after success as well as after failure. One test lets
 * several threads replace the same file at once.
 */
#include "orv_core/fsjson.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orv_core/jsjson.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace fsjson = orv_core::fsjson;
using orv_core::Json;

// Google Test builds a new fixture for each test. dir_ is initialised from scratch_, so scratch_
// must stay declared before it.
class FsJson : public testing::Test {
 protected:
  static constexpr auto& put = test_support::write_file;
  static constexpr auto& get = test_support::read_file;
  // Names in the folder other than `keep`, i.e. stray temporaries.
  std::vector<std::string> others(const fs::path& folder, const std::string& keep) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
  }

  test_support::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(FsJson, MissingFileOrFolderReadsAsTheDefault) {
  const Json fallback = {{"servers", Json::array()}};
  for (const auto& p : {dir_ / "none.json", dir_ / "no" / "such" / "folder.json"}) {
    auto v = fsjson::read_json_or(p, fallback);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(*v, fallback);
    EXPECT_FALSE(fs::exists(p));
  }
}

TEST_F(FsJson, DamagedFilesAreJsonErrorsNamingThePath) {
  struct Case {
    const char* bytes;
    const char* tail;
  } cases[] = {
      {"", " at line 1 column 1"},
      {"{", " at line 1 column 2"},
      {"\xEF\xBB\xBF{}", " at line 1 column 1"},  // a byte-order mark is not skipped here
  };
  const auto p = dir_ / "settings.json";
  for (const auto& c : cases) {
    put(p, c.bytes);
    auto v = fsjson::read_json_or(p, Json::object());
    ASSERT_FALSE(v) << c.bytes;
    const auto text = v.error().display();
    // The parser's wording between prefix and position is left open. For "{" the position is
    // column 2, one past the single byte, where the input ends.
    EXPECT_TRUE(text.starts_with(p.string() + ": invalid JSON: ")) << text;
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
    EXPECT_EQ(get(p), c.bytes);
  }
}

TEST_F(FsJson, UnreadableFileIsAnIoErrorNamingThePath) {
  const auto p = dir_ / "folder.json";
  fs::create_directory(p);
  auto v = fsjson::read_json_or(p, Json::object());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().display(), p.string() + ": " + std::strerror(EISDIR));
}

TEST_F(FsJson, WriteCreatesTheFolderChainAndWritesEcmaScriptText) {
  const auto p = dir_ / "a" / "b" / "c.json";
  const Json value = *orv_core::json::parse(R"({"name":"x","1":[1.0,2.5],"e":{}})");
  ASSERT_TRUE(fsjson::write_json_atomic(p, value, fsjson::kShared));
  const auto first = get(p);
  EXPECT_EQ(first, orv_core::jsjson::to_js_value_string(value));
  // "1" is an array index, so it moves ahead of "name", and 1.0 is written without its fraction.
  EXPECT_EQ(first, "{\n  \"1\": [\n    1,\n    2.5\n  ],\n  \"name\": \"x\",\n  \"e\": {}\n}");

  ASSERT_TRUE(fsjson::write_json_atomic(p, value, fsjson::kShared));
  EXPECT_EQ(get(p), first);
  EXPECT_TRUE(others(p.parent_path(), "c.json").empty());

  auto back = fsjson::read_json_or(p, nullptr);
  ASSERT_TRUE(back);
  // The file now holds 1 where the value had 1.0, and same() keeps integers and doubles apart, so
  // the expected text uses the integer.
  EXPECT_TRUE(orv_core::json::same(*back, *orv_core::json::parse(R"({"name":"x","1":[1,2.5],"e":{}})")));
}

TEST_F(FsJson, WriteReplacesContentAndUsesTheGivenMode) {
  const auto p = dir_ / "vault.json";
  put(p, "old content that is longer than the new one");
  ASSERT_TRUE(fsjson::write_bytes_atomic(p, "new", fsjson::kPrivate));
  EXPECT_EQ(get(p), "new");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // 0777 keeps the permission bits and ~0600 removes the owner's read and write: mode 0600 leaves
  // 0, while 0640 would leave 0040 and fail.
  EXPECT_EQ(st.st_mode & 0777 & ~0600u, 0u);  // never more than owner-only

  ASSERT_TRUE(fsjson::write_bytes_atomic(p, "", fsjson::kPrivate));
  EXPECT_EQ(get(p), "");
}

TEST_F(FsJson, ReadOnlyTargetIsNeverReplaced) {
  const auto p = dir_ / "locked.json";
  put(p, "{\"keep\": true}");
  // Renaming over a file needs write permission on the folder, not on the file, so the refusal has
  // to come from looking at the target itself.
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
  auto w = fsjson::write_json_atomic(p, Json{{"keep", false}}, fsjson::kShared);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), p.string() + ": " + std::strerror(EACCES));
  EXPECT_EQ(get(p), "{\"keep\": true}");
  EXPECT_TRUE(others(dir_, "locked.json").empty());
}

TEST_F(FsJson, FileInTheWayOfTheFolderNamesTheFolder) {
  const auto blocker = dir_ / "blocker";
  put(blocker, "x");
  // The folder is first a plain file itself, then a path below one; both times the error carries
  // the folder, not the target file.
  for (const auto& folder : {blocker, blocker / "sub"}) {
    auto w = fsjson::write_bytes_atomic(folder / "f.json", "{}", fsjson::kShared);
    ASSERT_FALSE(w);
    const auto* io = std::get_if<orv_core::error::Io>(&w.error().variant());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, folder);
  }
  EXPECT_EQ(get(blocker), "x");
}

TEST_F(FsJson, FolderAtTheTargetFailsAndLeavesNoTemporary) {
  const auto p = dir_ / "target";
  fs::create_directory(p);
  // A plain file cannot be renamed over a folder, so this can fail after the temporary exists; it
  // must be gone afterwards.
  auto w = fsjson::write_bytes_atomic(p, "{}", fsjson::kShared);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().display().starts_with(p.string() + ": ")) << w.error().display();
  EXPECT_TRUE(others(dir_, "target").empty());
}

TEST_F(FsJson, ConcurrentWritersEachLeaveOneWholeVersion) {
  const auto p = dir_ / "shared.json";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      // Each thread writes 4096 copies of its own letter, 'a' to 'h', so a mix of two writers
      // shows up as a second letter.
      const std::string body(4096, static_cast<char>('a' + t));
      for (int i = 0; i < 40; ++i) {
        if (!fsjson::write_bytes_atomic(p, body, fsjson::kShared)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  const auto content = get(p);
  ASSERT_EQ(content.size(), 4096u);
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_TRUE(others(dir_, "shared.json").empty());
}

TEST(FsJsonTempPath, NamedAfterTargetPidTimeAndCounter) {
  // The temporary sits in the target's own folder, which is what a rename within one file system
  // needs.
  EXPECT_EQ(fsjson::temp_path_for("/data/settings.json", 4242, 1718000000000ull, 0),
            fs::path("/data/settings.json.4242.1718000000000.0.tmp"));
  EXPECT_EQ(fsjson::temp_path_for("settings.json", 1, 0, 17), fs::path("settings.json.1.0.17.tmp"));
}

struct Unconvertible {};
// Found by argument-dependent lookup during conversion; the throw must come back as an error
// result instead of escaping the writer.
void to_json(Json&, const Unconvertible&) { throw std::runtime_error("no JSON form"); }

TEST_F(FsJson, ConversionFailureIsAJsonErrorAndWritesNothing) {
  const auto p = dir_ / "x.json";
  auto w = fsjson::write_json_atomic(p, Unconvertible{}, fsjson::kShared);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), p.string() + ": invalid JSON: no JSON form");
  EXPECT_FALSE(fs::exists(p));

  ASSERT_TRUE(fsjson::write_json_atomic(p, std::vector<int>{1, 2}, fsjson::kShared));
  EXPECT_EQ(get(p), "[\n  1,\n  2\n]");
}

}  // namespace
