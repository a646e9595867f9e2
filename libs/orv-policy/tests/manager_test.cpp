// The manager on temporary folders: which file is read, the five conditions
// after a load, the marker, the last-good copy, unsafe files, and the areas
// and settings it hands out.
#include "orv_policy/manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orv_policy/failclosed.hpp"
#include "orv_store/settings.hpp"
#include "orv_store/settings_sanitize.hpp"
#include "support.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using orv_core::Json;
using orv_policy::manager::PolicyManager;
using orv_policy::model::FailMode;
using orv_policy::model::Source;
using test_support::ScratchDir;
using Strings = std::vector<std::string>;

// Lays out a current and a former policy folder plus a data folder for the last-good copy, then
// runs real loads against them. A policy can survive in two places: in the memory of one manager,
// and in the copy on disk, which a later manager may also find. Tests that reuse one manager
// exercise the first; tests that call manager() again exercise the second.
class Manager : public policy_test::English {
 protected:
  void SetUp() override {
    English::SetUp();
    for (const fs::path& d : {current_, former_, data_}) {
      fs::create_directories(d);
      ::chmod(d.c_str(), 0755);
    }
    ::chmod(dir_.path().c_str(), 0755);
  }
  // The mode is fixed at 0644 because a file others can write would be treated as unsafe and give
  // the strict policy instead of the one written.
  void put(const fs::path& p, std::string_view text) {
    test_support::write_file(p, text);
    ::chmod(p.c_str(), 0644);
  }
  // The marker is empty; its presence is what counts.
  void marker(const fs::path& folder) { test_support::write_file(folder / "policy.failclosed", ""); }
  // Each call makes a manager that has loaded nothing yet, as after a restart, but on the same
  // files as before.
  std::shared_ptr<PolicyManager> manager() {
    return PolicyManager::create({policy_, former_ / "policy.json", cache_, {}});
  }

  ScratchDir dir_{"policy-manager"};
  fs::path current_ = dir_ / "varnhelm";
  fs::path former_ = dir_ / "ornivale";
  fs::path data_ = dir_ / "data";
  fs::path policy_ = current_ / "policy.json";
  fs::path cache_ = data_ / "policy-lastgood.json";
};

TEST_F(Manager, NoPolicy) {
  const auto m = manager();
  const auto info = m->load();
  EXPECT_FALSE(info.active);
  EXPECT_FALSE(info.error);
  EXPECT_EQ(info.fail_mode, FailMode::Open);
  EXPECT_FALSE(info.source);
  // With no file in either folder, the reported path is the current location.
  EXPECT_EQ(info.path, policy_.string());
  EXPECT_FALSE(m->legacy_conflict());
  EXPECT_FALSE(m->ssh_rules().allow_jump);
  EXPECT_TRUE(m->guard_rules().rules.empty());
  // Without a policy the rules still carry usable defaults, such as this cache limit.
  EXPECT_EQ(m->external_pm().cache_max_seconds, 600u);
}

TEST_F(Manager, FromFileWritesTheLastGoodCopy) {
  put(policy_, R"({"version":1,"onError":"closed","terminal":{"fontSize":18},"ssh":{"allowJump":false}})");
  const auto m = manager();
  const auto info = m->load();
  EXPECT_TRUE(info.active);
  EXPECT_EQ(info.source, Source::File);
  EXPECT_EQ(info.fail_mode, FailMode::Closed);
  // ssh.allowJump is missing from this list because it is a rule, not a preset for a setting; only
  // presets lock keys.
  EXPECT_EQ(m->locked_keys(), Strings{"terminal.fontSize"});
  EXPECT_EQ(m->ssh_rules().allow_jump, false);
  // Keys are given relative to their section, without the "terminal." prefix.
  EXPECT_EQ(m->terminal_locks(), Json({{"fontSize", 18}}));
  // What a strict policy would force is not in force while the file is good.
  EXPECT_NE(m->tunnels_rules().allow_local, false);
  EXPECT_EQ(test_support::file_mode(cache_), 0600u);
  const auto cached = orv_policy::failclosed::read_cache_policy(cache_);
  ASSERT_TRUE(cached);
  // The copy holds the policy document itself, so a later load can parse it again.
  EXPECT_EQ((*cached)["ssh"], Json({{"allowJump", false}}));
}

// The same manager must be used throughout, since the earlier policy is taken from its memory. The
// policy never asked for onError closed, so it stays in force as it was, with fail mode Open.
TEST_F(Manager, PreviousKeptWhenTheFileTurnsBad) {
  put(policy_, R"({"version":1,"ssh":{"allowJump":false}})");
  const auto m = manager();
  m->load();
  put(policy_, "{broken");
  const auto info = m->load();
  EXPECT_TRUE(info.active);
  EXPECT_EQ(info.source, Source::LastGood);
  EXPECT_EQ(info.fail_mode, FailMode::Open);
  ASSERT_TRUE(info.error);
  EXPECT_TRUE(info.error->ends_with(" (the previous policy stays in effect)")) << *info.error;
  EXPECT_EQ(m->ssh_rules().allow_jump, false);
  // Deleting the file forgets the previous policy and its copy.
  fs::remove(policy_);
  const auto gone = m->load();
  EXPECT_FALSE(gone.active);
  EXPECT_FALSE(fs::exists(cache_));
  // With memory and copy both gone, a broken file has nothing to fall back on and leaves no
  // policy.
  put(policy_, "{broken");
  EXPECT_FALSE(m->load().active);
}

// The good document does not set onError to closed, so after a restart its copy is not used and
// the failure leaves no policy. The error therefore lacks the suffix about a previous policy
// staying in effect.
TEST_F(Manager, FailedOpenIgnoresAnOpenLastGoodCopy) {
  put(policy_, R"({"version":1,"ssh":{"allowJump":false}})");
  manager()->load();
  put(policy_, R"({"version":2})");
  const auto m = manager();  // a new process: nothing read yet
  const auto info = m->load();
  EXPECT_FALSE(info.active);
  EXPECT_EQ(info.error, "Unsupported policy version (version: 1 is required).");
  EXPECT_EQ(info.fail_mode, FailMode::Open);
  EXPECT_FALSE(info.source);
  EXPECT_FALSE(m->ssh_rules().allow_jump);
}

// Here the copy says closed, so a fresh manager does use it, but tightened by the strict policy:
// its own message and jump servers remain, while rules it never mentioned are forced.
TEST_F(Manager, FailClosedFromAClosedLastGoodCopy) {
  put(policy_, R"({"version":1,"onError":"closed","message":"Call IT","minRetentionDays":30,
                   "ssh":{"allowedJumpServers":["b*"]}})");
  manager()->load();
  put(policy_, "{broken");
  const auto m = manager();
  const auto info = m->load();
  EXPECT_TRUE(info.active);
  EXPECT_EQ(info.source, Source::LastGood);
  EXPECT_EQ(info.fail_mode, FailMode::Closed);
  EXPECT_EQ(info.message, "Call IT");
  // The copy asks for 30 days and the strict policy for 90; the longer period wins.
  EXPECT_EQ(info.min_retention_days, 90u);
  EXPECT_FALSE(info.warnings);
  EXPECT_EQ(m->ssh_rules().allowed_jump_servers, Strings{"b*"});
  // The document says nothing about proxy commands; this comes from the strict policy.
  EXPECT_EQ(m->ssh_rules().allow_proxy_command, false);
  EXPECT_EQ(info.locked.front(), "logging.enabled");
}

TEST_F(Manager, MarkerWithoutFileIsTheStrictPolicy) {
  // Both markers are removed first so that one folder at a time has one. Removing a file that
  // isn't there is not an error.
  for (const fs::path& folder : {current_, former_}) {
    fs::remove(current_ / "policy.failclosed");
    fs::remove(former_ / "policy.failclosed");
    marker(folder);
    const auto m = manager();
    const auto info = m->load();
    EXPECT_TRUE(info.active);
    EXPECT_EQ(info.source, Source::Preset);
    EXPECT_EQ(info.fail_mode, FailMode::Closed);
    EXPECT_EQ(info.min_retention_days, 90u);
    EXPECT_EQ(info.error, "The policy file is missing, but the policy.failclosed marker file exists.");
    // The path names the folder where the marker was found, even though no policy file exists
    // there.
    EXPECT_EQ(info.path, (folder / "policy.json").string());
    EXPECT_EQ(m->local_shell_rules().enabled, false);
    EXPECT_EQ(m->remote_rules().allow_rdp, false);
    // The strict policy also presets settings, not just rules: applied to plain defaults, it sets
    // the logging level.
    const auto settings = m->apply(orv_store::settings::default_settings(orv_core::Platform::Linux));
    EXPECT_EQ(settings.logging.level, "detailed");
  }
}

// The document has no onError, so Closed comes from the marker alone. When the file then turns
// bad, the previous policy is kept but tightened, and tunnels it never mentioned are refused.
// Without a marker it would be kept unchanged.
TEST_F(Manager, MarkerMakesAGoodFileClosedAndABadOneStrict) {
  marker(current_);
  put(policy_, R"({"version":1})");
  const auto m = manager();
  EXPECT_EQ(m->load().fail_mode, FailMode::Closed);
  put(policy_, "[]");
  const auto info = m->load();
  EXPECT_EQ(info.source, Source::LastGood);
  EXPECT_EQ(info.error, "The top level of the policy file is not an object.");
  EXPECT_EQ(m->tunnels_rules().allow_local, false);
}

// The file allows local tunnels, but its mode is 0666, so its content is not applied. Unlike a
// file that merely fails to parse, it brings in the strict policy without a marker or onError.
TEST_F(Manager, UnsafeFileFailsClosed) {
  put(policy_, R"({"version":1,"tunnels":{"allowLocal":true}})");
  ::chmod(policy_.c_str(), 0666);
  const auto m = manager();
  const auto info = m->load();
  EXPECT_TRUE(info.active);
  EXPECT_EQ(info.fail_mode, FailMode::Closed);
  EXPECT_EQ(info.source, Source::Preset);
  ASSERT_TRUE(info.error);
  EXPECT_TRUE(info.error->starts_with("Couldn't read the policy file: ")) << *info.error;
  EXPECT_EQ(m->tunnels_rules().allow_local, false);
}

TEST_F(Manager, WhichLocationIsRead) {
  put(former_ / "policy.json", R"({"version":1,"message":"old"})");
  // One manager serves both halves, which shows that the location is chosen anew at each load.
  auto m = manager();
  EXPECT_EQ(m->load().path, (former_ / "policy.json").string());
  EXPECT_FALSE(m->legacy_conflict());
  put(policy_, R"({"version":1,"message":"new"})");
  EXPECT_EQ(m->load().message, "new");
  // The pair gives the file in use first and the former one second. With the former file alone
  // there was no conflict.
  const auto conflict = m->legacy_conflict();
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->first, policy_);
  EXPECT_EQ(conflict->second, former_ / "policy.json");
}

TEST_F(Manager, SizeLimit) {
  std::string doc = R"({"version":1,"message":")";
  // The 24 bytes already in doc and the 2 closing ones are subtracted, so the total is exactly the
  // limit.
  doc += std::string(orv_policy::parse::kMaxPolicyBytes - doc.size() - 2, 'm') + "\"}";
  put(policy_, doc);
  const auto m = manager();
  EXPECT_TRUE(m->load().active);
  // A trailing space would not matter to the JSON, so the size alone causes the refusal.
  put(policy_, doc + " ");
  EXPECT_EQ(m->load().error, "The policy file is too large. (the previous policy stays in effect)");
}

TEST_F(Manager, LastGoodCopyThatCannotBeUsed) {
  put(policy_, "{broken");
  // An unusable copy is dropped whole and the broken policy file then leaves no policy. The last
  // entry is well-formed JSON, but the policy inside it fails the same version check as a policy
  // file.
  const std::pair<const char*, std::string> copies[] = {
      {"not JSON", "{"},
      {"array", R"([{"policy":{"version":1,"onError":"closed"}}])"},
      {"number", R"({"policy":5})"},
      {"array policy", R"({"policy":[1]})"},
      {"rejected", R"({"policy":{"version":3,"onError":"closed"}})"},
  };
  for (const auto& [what, text] : copies) {
    test_support::write_file(cache_, text);
    const auto info = manager()->load();
    EXPECT_FALSE(info.active) << what;
    EXPECT_FALSE(info.source) << what;
  }
  // The version outside "policy" is not checked; the 7 here does no harm.
  test_support::write_file(cache_, R"({"version":7,"policy":{"version":1,"onError":"closed"}})");
  EXPECT_EQ(manager()->load().source, Source::LastGood);
  // A FIFO in its place is not waited on.
  fs::remove(cache_);
  // Opening a FIFO for reading normally blocks until a writer appears, which would hang the load.
  ASSERT_EQ(::mkfifo(cache_.c_str(), 0600), 0);
  EXPECT_FALSE(orv_policy::failclosed::read_cache_policy(cache_));
  fs::remove(cache_);
  test_support::write_file(data_ / "elsewhere.json", R"({"policy":{"version":1,"onError":"closed"}})");
  // Unlike the policy file, the copy is not read through a symbolic link.
  fs::create_symlink(data_ / "elsewhere.json", cache_);
  EXPECT_FALSE(orv_policy::failclosed::read_cache_policy(cache_));
}

// The policy's value wins where it sets one, and the user's value stays where it doesn't, as with
// density. Retention is a minimum instead: 30 becomes 90, 365 stays 365.
TEST_F(Manager, SettingsTakeThePresetsAndRetention) {
  put(policy_, R"({"version":1,"minRetentionDays":90,"updates":{"channel":"prerelease"},
                   "ui":{"language":"en"},"terminal":{"fontSize":18}})");
  const auto m = manager();
  m->load();
  auto settings = orv_store::settings::default_settings(orv_core::Platform::Linux);
  settings.logging.retention_days = 30;
  settings.recording.retention_days = 0;
  settings.ui.density = "compact";
  settings.updates.channel = "stable";
  const auto applied = m->apply(settings);
  EXPECT_EQ(applied.logging.retention_days, 90u);
  // Zero is left alone and not raised to the 90-day minimum.
  EXPECT_EQ(applied.recording.retention_days, 0u);
  // The policy's "prerelease" is stored under the name the settings use, "beta".
  EXPECT_EQ(applied.updates.channel, "beta");
  EXPECT_EQ(applied.ui.language, "en");
  EXPECT_EQ(applied.ui.density, "compact");
  EXPECT_EQ(applied.terminal.to_json()["fontSize"], 18);
  settings.logging.retention_days = 365;
  EXPECT_EQ(m->apply(settings).logging.retention_days, 365u);
  // A null policy is allowed and changes nothing.
  EXPECT_EQ(orv_policy::parse::apply_policy(settings, nullptr), settings);
}

TEST_F(Manager, TheSettingsStoreSavesThePolicysValues) {
  put(policy_, R"({"version":1,"terminal":{"fontSize":18}})");
  const auto m = manager();
  m->load();
  const auto store =
      orv_store::settings::SettingsStore(data_ / "settings.json", orv_core::Platform::Linux).with_policy(m);
  // The user asks for 12, but the locked 18 is what reaches the disk, so the file agrees with the
  // policy in force.
  ASSERT_TRUE(store.save(Json::parse(R"({"terminal":{"fontSize":12}})")));
  const auto saved = Json::parse(test_support::read_file(data_ / "settings.json"));
  EXPECT_EQ(saved["terminal"]["fontSize"], 18);
}

TEST(FailClosed, MarkerBesideTheFile) {
  using orv_policy::failclosed::policy_marker_path;
  // Backslashes count as separators even where the platform's own path type would see one long
  // file name.
  EXPECT_EQ(policy_marker_path("C:\\Policies\\policy.json").string(), "C:\\Policies\\policy.failclosed");
  EXPECT_EQ(policy_marker_path("policy.json").string(), "policy.failclosed");
  EXPECT_EQ(policy_marker_path("/etc/varnhelm/policy.json").string(), "/etc/varnhelm/policy.failclosed");
  ScratchDir dir("policy-marker");
  EXPECT_FALSE(orv_policy::failclosed::marker_exists(dir / "policy.json"));
  // A directory of that name counts as well, since only existence is tested. The marker alone also
  // makes the location present, which is how a folder without a policy file can be chosen.
  fs::create_directory(dir / "policy.failclosed");
  EXPECT_TRUE(orv_policy::failclosed::marker_exists(dir / "policy.json"));
  EXPECT_TRUE(orv_policy::manager::location_present(dir / "policy.json"));
}

}  // namespace
