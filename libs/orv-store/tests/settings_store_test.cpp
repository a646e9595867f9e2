/*
 * Exercises a settings store against real files in a temporary folder. Loads are checked for
 * missing, broken and hand-edited files, saves for their exact bytes and for what a failure leaves
 * behind. Most steps build a new store, so a result has to travel through the file and not through
 * one object's memory. Later tests lay a changeable policy over the settings, run updates from
 * several threads at once and time a typical load.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "orv_core/jsjson.hpp"
#include "orv_store/settings.hpp"
#include "orv_store/settings_sanitize.hpp"
#include "settings_testing.hpp"
#include "test_support/timing.hpp"

namespace orv_store::settings {
namespace {

using orv_core::Platform;
using settings_testing::js;
using settings_testing::read_file;
using settings_testing::TempDir;
using settings_testing::write_file;

// Locked values that can be changed or withdrawn while a store uses them, as
// the policy subsystem's manager does when its file changes.
class TestPolicy : public SettingsPolicy {
 public:
  // Passing nullopt withdraws the locks; the next apply then returns the settings unchanged.
  void set(std::optional<PolicyOverlay> overlay) {
    const std::lock_guard lock(mu_);
    overlay_ = std::move(overlay);
  }
  // The lock is held for the whole overlay, so a concurrent set cannot replace the locked values
  // halfway through.
  AppSettings apply(AppSettings settings) const override {
    const std::lock_guard lock(mu_);
    return overlay_ ? apply_overlay(std::move(settings), *overlay_) : settings;
  }

 private:
  // Mutable because apply is const but still has to take the lock.
  mutable std::mutex mu_;
  std::optional<PolicyOverlay> overlay_;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "settings.json"; }
  // Each call gives a separate store on the same path, so tests that chain calls really go through
  // the disk.
  SettingsStore store() const { return SettingsStore(file(), Platform::Linux); }

  TempDir dir_;
};

TEST_F(SettingsStoreTest, MissingFileGivesDefaultsAndCreatesNothing) {
  auto s = store().load();
  ASSERT_TRUE(s) << s.error().display();
  // The language tells the two cases apart: a missing file gives "system", while a file that
  // exists but names no language gives "ko". Even "[]" counts as an existing file, since it is
  // valid JSON of the wrong shape and not an error.
  EXPECT_EQ(s->ui.language, "system");
  EXPECT_EQ(*s, default_settings(Platform::Linux));
  EXPECT_FALSE(std::filesystem::exists(file()));

  write_file(file(), "{}");
  EXPECT_EQ(store().load()->ui.language, "ko");
  write_file(file(), "[]");
  EXPECT_EQ(store().load()->ui.language, "ko");
}

TEST_F(SettingsStoreTest, BrokenJsonFailsUntilASaveReplacesIt) {
  // An empty file is broken, not missing, so it must fail instead of giving defaults.
  for (const char* broken : {"", "{\"themeId\": \"x\""}) {
    write_file(file(), broken);
    auto s = store().load();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().display().starts_with(file().string() + ": invalid JSON: "))
        << s.error().display();
    // A failed load must leave the bytes alone, so that the user can still repair the file by
    // hand.
    EXPECT_EQ(read_file(file()), broken);

    // Saving replaces the whole document and so must not depend on the old file being readable.
    ASSERT_TRUE(store().save(js(R"({"themeId": "mine"})")));
    ASSERT_TRUE(store().load());
    EXPECT_EQ(store().load()->theme_id, "mine");
  }
}

TEST_F(SettingsStoreTest, OnlyAMissingFileMeansDefaults) {
  // A folder where the file should be: it exists but cannot be read.
  std::filesystem::create_directory(file());
  EXPECT_FALSE(store().load());
  EXPECT_FALSE(store().save(Json::object()));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  // An update starts from the current settings, so it must fail when they cannot be read; going on
  // from defaults would lose the user's values.
  EXPECT_FALSE(store().update([](const AppSettings& s) { return s.serialize(); }));

  // A data folder that is not a folder.
  write_file(dir_ / "plain", "x");
  // The lookup fails here because a parent is a regular file. The std::filesystem status calls
  // report that as "not found" too, so a plain exists() check would wrongly turn this case into
  // defaults.
  const SettingsStore below_file(dir_ / "plain" / "settings.json", Platform::Linux);
  ASSERT_FALSE(below_file.load());
  EXPECT_NE(below_file.load().error().display().find("plain"), std::string::npos);
}

TEST_F(SettingsStoreTest, SaveWritesExactlyTheSanitisedDocument) {
  // The first save puts an "ai" section on disk, so that its absence after the second one proves a
  // full replacement.
  ASSERT_TRUE(store().save(js(R"({"ai": {"enabled": true}, "guard": {}})")));
  ASSERT_TRUE(store().load()->ai);

  auto saved = store().save(js(R"({"keybindings": {"copy": "Ctrl+Shift+C"}, "7": "seven",
                                   "fontSize": "20"})"));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->ai);  // never merged from the previous file
  const std::string text = read_file(file());
  // The returned settings and the file must agree, so a caller can use the result of a save
  // without loading again.
  EXPECT_EQ(text, orv_core::jsjson::to_js_value_string(saved->serialize()));
  // Keys that look like integers come first, as in JavaScript objects, although "7" was given
  // after "keybindings". The known keys follow in their own order, not that of the input.
  EXPECT_TRUE(text.starts_with("{\n  \"7\": \"seven\",\n  \"themeId\""));
  EXPECT_EQ(text.find("\"ai\""), std::string::npos);
  EXPECT_LT(text.find("\"compareHashMaxBytes\""), text.find("\"keybindings\""));
  EXPECT_EQ(saved->font_size, 20u);

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask removes the file type bits; what remains must be read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStoreTest, EveryLoadSeesTheFileAsItIsNow) {
  const SettingsStore s = store();
  ASSERT_TRUE(s.save(Json::object()));
  EXPECT_EQ(s.load()->theme_id, "varnhelm-dark");
  write_file(file(), R"({"themeId": "edited-by-hand"})");
  EXPECT_EQ(s.load()->theme_id, "edited-by-hand");
  std::filesystem::remove(file());
  // Once the file is gone, the store must return to the defaults and not to the last settings it
  // read.
  EXPECT_EQ(s.load()->ui.language, "system");

  // Edits of the same size within one timestamp tick, and a return to bytes
  // read before, by this store and by a copy of it.
  const SettingsStore copy = s;
  for (const char* theme : {"aaaa", "bbbb", "aaaa"}) {
    write_file(file(), std::string(R"({"themeId": ")") + theme + "\"}");
    EXPECT_EQ(s.load()->theme_id, theme);
    EXPECT_EQ(copy.load()->theme_id, theme);
  }
  // The closing brace is left out. A store that has just read valid settings must still report the
  // error and not serve the earlier result.
  write_file(file(), R"({"themeId": "aaaa")");
  EXPECT_FALSE(s.load());
}

TEST_F(SettingsStoreTest, FailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(store().save(js(R"({"themeId": "before"})")));
  const std::string before = read_file(file());
  // The atomic writer never replaces a read-only file (even for root).
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
  auto failed = store().save(js(R"({"themeId": "after"})"));
  EXPECT_FALSE(failed);
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(store().load()->theme_id, "before");
  // The folder listing shows that the failed save left no temporary file behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsStoreTest, PolicyIsLaidOverLoadSaveAndPreview) {
  auto policy = std::make_shared<TestPolicy>();
  PolicyOverlay locks;
  locks.ui = js(R"({"language": "en"})");
  locks.session = js(R"({"preventSleep": "off"})");
  policy->set(locks);
  // The store shares ownership of the policy, so later calls to set on the same object take effect
  // in it.
  const SettingsStore s = store().with_policy(policy);

  EXPECT_EQ(s.load()->ui.language, "en");  // also over the defaults of a missing file

  const Json doc =
      js(R"({"ui": {"language": "ko"}, "session": {"preventSleep": "whileConnected"}})");
  // A preview shows what a save would give, locks included, but must not create the file.
  const AppSettings preview = s.preview(doc);
  EXPECT_EQ(preview.ui.language, "en");
  EXPECT_FALSE(std::filesystem::exists(file()));

  auto saved = s.save(doc);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ui.language, "en");
  EXPECT_EQ(saved->session.prevent_sleep, "off");
  // This store has no policy, so the "en" it reads can only come from the file itself.
  EXPECT_EQ(SettingsStore(file(), Platform::Linux).load()->ui.language, "en");  // written as locked

  // Withdrawn: the file speaks again, holding what was saved under the lock.
  write_file(file(), R"({"ui": {"language": "ko"}})");
  // A hand edit cannot get past the lock: the file now says "ko", yet the load still gives "en".
  EXPECT_EQ(s.load()->ui.language, "en");
  policy->set(std::nullopt);
  // The same store object follows the withdrawal at once; neither the file nor the store was
  // touched in between.
  EXPECT_EQ(s.load()->ui.language, "ko");
}

TEST_F(SettingsStoreTest, ConcurrentUpdatesOfDifferentSectionsAllSurvive) {
  const SettingsStore s = store();
  ASSERT_TRUE(s.save(Json::object()));
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  // Threads only count failures here, and the total is checked after they have all ended.
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; everything else
    // is shared by reference and outlives the threads through the joins below.
    threads.emplace_back([&, t] {
      // Half of the services hold a store of their own for the same file.
      const SettingsStore own(file(), Platform::Linux);
      const SettingsStore& mine = t % 2 ? own : s;
      for (int r = 0; r < kRounds; ++r) {
        // The callback returns a whole document, not just its own key. If reading and writing were
        // not one exclusive step, even across separate stores, two threads could start from the
        // same state and the later write would erase the other's key.
        auto done = mine.update([&](const AppSettings& current) {
          Json doc = current.serialize();
          doc["svc" + std::to_string(t)] = r;
          return doc;
        });
        if (!done) ++failures;
        if (!mine.load()) ++failures;  // loads run beside the updates
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  const AppSettings final_settings = s.load().value();
  for (int t = 0; t < kThreads; ++t) {
    // Each thread ends with round 9, so any other number means a lost or stale write. The -1 marks
    // a key that is missing altogether. These keys are unknown to the settings and therefore land
    // in extras.
    EXPECT_EQ(final_settings.extras.value("svc" + std::to_string(t), -1), kRounds - 1) << t;
  }
}

TEST_F(SettingsStoreTest, TypicalLoadStaysWellUnderAMillisecond) {
  // Starts from the full defaults and fills in the optional sections, so that the timed load has a
  // realistic amount to parse and sanitize.
  Json doc = default_settings(Platform::Linux).serialize();
  doc["ui"]["language"] = "ko";
  doc["keybindings"] = js(R"({"copy": "Ctrl+Shift+C", "paste": "Ctrl+Shift+V", "find": "Ctrl+F"})");
  doc["editorPrograms"] =
      js(R"([{"name": "Code", "path": "/usr/bin/code"}, {"name": "Vim", "path": "/usr/bin/vim"}])");
  doc["transferEditorByExt"] = js(R"({"txt": "/usr/bin/gedit", "md": "/usr/bin/code"})");
  doc["monitor"] = Json::object();
  doc["ai"] = js(R"({"profiles": [
      {"id": "p_work01", "name": "Work", "provider": "openai", "model": "gpt-x", "proxy": {"mode": "system"}},
      {"id": "p_home01", "name": "Home", "provider": "openaiCompatible", "preset": "ollama",
       "baseUrl": "http://localhost:11434"}], "defaultProfileId": "p_work01",
      "agent": {"enabled": true, "maxSteps": 20}, "mcp": {"enabled": true, "tabScope": {}}})");
  doc["guard"] = js(R"({"enabled": true, "prodContextPatterns": ["prod", "live"],
      "gradeActions": {"prod": {"critical": "block", "danger": "confirm"}},
      "userRules": [{"id": "no-shutdown", "pattern": "shutdown"}]})");
  const SettingsStore s = store();
  ASSERT_TRUE(s.save(doc));
  // One load outside the timing confirms that the document is readable before any figure is taken.
  ASSERT_TRUE(s.load());

  constexpr int kLoads = 300;
  std::vector<double> micros;
  micros.reserve(kLoads);
  for (int i = 0; i < kLoads; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto loaded = s.load();
    // The end is taken before the result is checked or destroyed, so only the load itself is
    // measured.
    const auto end = std::chrono::steady_clock::now();
    ASSERT_TRUE(loaded);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::ranges::sort(micros);
  // With 300 sorted samples this is index 150. A median is used because a few loads slowed by
  // other work on the machine barely move it, as they would an average.
  const double median = micros[kLoads / 2];
  std::cout << "settings load of " << read_file(file()).size() << " bytes: median " << median
            << " us, p90 " << micros[kLoads * 9 / 10] << " us\n";
  RecordProperty("load_median_us", std::to_string(median));
  // A sanitiser build runs several times slower: its figure is shown, not judged.
  if (test_support::kJudgeSpeed) {
    // The limit is in microseconds, so 1000 is one millisecond.
    EXPECT_LT(median, 1000.0);
  }
}

}  // namespace
}  // namespace orv_store::settings
