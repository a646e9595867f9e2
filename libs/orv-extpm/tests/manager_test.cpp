// The manager over a scratch data folder with stand-in providers and clocks
// the tests move.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "orv_core/json.hpp"
#include "orv_extpm/manager.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_extpm;
using namespace orv_extpm::manager;
using orv_core::Json;
using types::LockReason;
using Code = types::ExtPmError::Code;

// Two distinct ids in the lower-case form the manager accepts. Several tests spell kA in upper
// case to show that the comparison is exact: runtime() then answers notFound and save-like calls
// answer badId.
constexpr const char* kA = "0b6f2b64-5e4e-4c1a-9b5d-1f3a2c4d5e6f";
constexpr const char* kB = "7c1e9a3b-2d4f-4e6a-8b0c-9d8e7f6a5b4c";

// A provider whose answers the test sets; it counts the calls that would run
// the tool.
class StubProvider final : public provider::CredentialProvider {
 public:
  explicit StubProvider(ProviderKind kind) : kind_(kind) {}
  ProviderKind kind() const override { return kind_; }
  // Reads the flag instead of running a tool, so a test changes what the manager learns by setting
  // unlocked. The count in runs tells whether the manager asked at all.
  provider::StatusAnswer status(std::stop_token) override {
    ++runs;
    return {unlocked ? ProviderState::of(ProviderState::Kind::Unlocked) : ProviderState::of(ProviderState::Kind::Locked),
            version};
  }
  provider::Result login(LoginRequest, std::stop_token) override {
    ++runs;
    unlocked = true;
    return {};
  }
  // Counts the call before the gate, so a call that blocks or throws there still shows in unlocks.
  // The gate also comes before the password check, which lets a test hold an unlock open or make
  // it throw whatever password came in. A missing password fails like a wrong one.
  provider::Result unlock(std::optional<SecretString> password, std::stop_token) override {
    ++unlocks;
    if (unlock_gate) unlock_gate();
    if (!password || password->view() != "master") return std::unexpected(ExtPmError(Code::BadPassword));
    unlocked = true;
    return {};
  }
  std::expected<std::vector<ItemSummary>, ExtPmError> search(std::string_view, std::stop_token) override {
    ++runs;
    return std::vector<ItemSummary>{};
  }
  // Records fresh before the error check, so last_fresh is right for failing calls too. The answer
  // carries the current secret, so a successful write_password shows up in the next resolve that
  // reaches the stub.
  std::expected<Resolved, ExtPmError> resolve_with(const ExternalRef&, bool fresh, const provider::Progress&,
                                                   std::stop_token) override {
    ++runs;
    last_fresh = fresh;
    if (resolve_error) return std::unexpected(*resolve_error);
    return Resolved{SecretString(secret), std::string("root"), false};
  }
  // A failing write leaves secret as it was, so a later resolve still hands out the old value.
  provider::Result write_password(const ExternalRef&, SecretString pw, std::optional<std::string>,
                                  std::stop_token) override {
    ++runs;
    if (write_error) return std::unexpected(*write_error);
    secret = std::string(pw.view());
    return {};
  }
  // A failing lock counts the attempt but keeps unlocked true, as with a tool that did not obey.
  provider::Result lock(std::stop_token) override {
    ++locks;
    if (lock_error) return std::unexpected(*lock_error);
    unlocked = false;
    return {};
  }
  void warm(std::stop_token) override { ++warms; }
  // Leaves the counters alone, so the manager may ask as often as it likes without upsetting a
  // test that compares runs.
  bool is_unlocked() const override { return unlocked.load(); }

  ProviderKind kind_;
  // Atomic because the unlock tests call the stub from std::async threads while the test thread
  // goes on. It starts true, so tests that are not about unlocking can resolve at once.
  std::atomic<bool> unlocked = true;
  std::atomic<int> runs = 0, unlocks = 0, locks = 0, warms = 0;
  std::optional<std::string> version;
  std::string secret = "s3cret";
  // An error set here fails every matching call until the test resets it.
  std::optional<ExtPmError> resolve_error, write_error, lock_error;
  bool last_fresh = false;
  // Not guarded by a lock, so set it before starting a thread that unlocks.
  std::function<void()> unlock_gate;
};

// Gives each test its own scratch folder, two clocks that stand still until the test moves them,
// and a manager whose factory builds StubProviders. A typical test stores a profile with add(),
// takes its stub with stub(), drives the manager through m, then compares the stub's counters with
// the manager's answers or with the file on disk.
struct Manager : ::testing::Test {
  Manager() {
    // Calls the member function below, which creates m; inside this class the name does not mean
    // an options type.
    ManagerOptions();
    // A program file with its pin, so profiles get runtimes.
    test_support::write_file(dir / "bw", "#!/bin/sh\n");
    ::chmod((dir / "bw").c_str(), 0755);
  }
  void ManagerOptions() {
    ExtPmManager::Options options;
    // The lambdas read the members at each call, so a later "mono += ..." reaches the manager at
    // once and no test has to sleep for an expiry.
    options.clocks.mono = [this] { return mono; };
    options.clocks.wall = [this] { return wall; };
    // Keeps a second reference to each stub and notes the program the manager settled on, which is
    // how a test can see that a policy path won over the profile's own.
    options.factory = [this](const ExtPmProfile& p, std::shared_ptr<runner::CliSpec> cli, const fs::path&) {
      auto made = std::make_shared<StubProvider>(p.provider);
      built.push_back({p.id, made, cli->program()});
      return made;
    };
    m = ExtPmManager::create(dir.path(), std::move(options));
  }

  // A stored profile with a pinned program.
  void add(const char* id, ProviderKind kind = ProviderKind::Bitwarden) {
    // Goes through update() directly, past the checks of save_profile and set_cli_path. The stamp
    // {1, 2} need not match the real file, because the stubs do not verify it. createdAt is 1 so
    // that a later save can be seen to keep it. A failed ASSERT here ends add(), not the test that
    // called it.
    ASSERT_TRUE(m->update([&](ProfilesFile& f) -> Result {
      f.profiles.push_back(ExtPmProfile{id, kind, std::string("p-") + id, (dir / "bw").string(), {}, {}, 1});
      f.cli_stamps[id] = CliStamp{1, 2};
      return {};
    }));
  }
  std::shared_ptr<StubProvider> stub(const char* id) {
    // Asking for the runtime builds it when there is none or when its settings changed, so calling
    // this again after an edit may return a different stub.
    auto h = m->runtime(id);
    EXPECT_TRUE(h) << (h ? "" : std::string(h.error().code_name()));
    // The static cast holds because the factory above makes nothing but StubProviders; do not use
    // it on a manager created without that factory.
    return std::static_pointer_cast<StubProvider>(h->runtime->provider_handle());
  }
  static ExternalRef ref(const char* profile, const char* item = "item1") {
    return ExternalRef{profile, item, std::nullopt, std::nullopt, std::nullopt};
  }
  // Shows what is on disk, whereas load() shows the values after repair.
  Json raw() { return *ExtPmManager::read_raw(dir.path()); }

  // Declared before m so that m is destroyed first: the clocks and the factory point into this
  // fixture, and the folder must outlive the manager's use of it.
  test_support::ScratchDir dir;
  // Two separate clocks, because the timer detects sleep by the wall clock running ahead of the
  // monotonic one.
  Mono::time_point mono{std::chrono::hours(1000)};
  Wall::time_point wall{std::chrono::hours(500000)};
  struct Built {
    std::string id;
    std::shared_ptr<StubProvider> provider;
    fs::path program;
  };
  // In order of creation, so back() is the runtime built last.
  std::vector<Built> built;
  std::shared_ptr<ExtPmManager> m;
};

// ---- Profiles file ----

TEST_F(Manager, LoadRepairsWhatItReadsAndKeepsUnreadableFilesAside) {
  struct Case {
    const char* name;
    std::string bytes;
    bool defaults;  // loads as a new file
    bool aside;     // the next write keeps the old bytes in .corrupt
  };
  // One file with several faults at once: version 7, an idle limit above the cap of 1440 minutes
  // (24 hours), a cache time of 0 without the migration key, an id used twice, an upper-case id,
  // and a stamp for a profile that does not exist. Loading keeps the first of the two equal ids
  // and drops the upper-case one and the stray stamp.
  const std::string dup = std::string(R"({"version":7,"idleLockMinutes":5000,"cacheSeconds":0,"profiles":[)") +
                          R"({"id":")" + kA + R"(","provider":"bitwarden","name":"first","createdAt":1},)" +
                          R"({"id":")" + kA + R"(","provider":"bitwarden","name":"second","createdAt":2},)" +
                          R"({"id":"0B6F2B64-5E4E-4C1A-9B5D-1F3A2C4D5E6F","provider":"bitwarden","name":"upper","createdAt":3}],)" +
                          R"("cliStamps":{"gone":{"size":1,"mtimeNs":2}}})";
  const Case cases[] = {
      {"half object", "{", true, true},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":1}", true, true},
      {"not the shape", R"({"profiles":[{"id":1}]})", true, true},
      {"an array", "[]", true, true},
      {"old file", dup, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy left by the previous case would make the existence check below pass or fail for the
    // wrong reason.
    fs::remove(dir / "extpm-profiles.json.corrupt");
    test_support::write_file(dir / "extpm-profiles.json", c.bytes);
    const ProfilesFile f = m->load();
    EXPECT_EQ(f.version, 1u);
    EXPECT_TRUE(f.cache_default_migrated);
    if (c.defaults) {
      EXPECT_TRUE(f.profiles.empty());
      EXPECT_EQ(f.idle_lock_minutes, 30u);
      EXPECT_EQ(f.cache_seconds, 300u);
    } else {
      ASSERT_EQ(f.profiles.size(), 1u);
      EXPECT_EQ(f.profiles[0].name, "first");
      EXPECT_EQ(f.idle_lock_minutes, 1440u);
      EXPECT_EQ(f.cache_seconds, 300u);  // 0 before the migration key existed
      EXPECT_TRUE(f.cli_stamps.empty());
    }
    // Stands for any next write. For unreadable input it has to save the old bytes first, since
    // the file is about to be replaced by defaults; the repaired old file needs no copy.
    ASSERT_TRUE(m->set_lock_with_vault(true));
    EXPECT_EQ(fs::exists(dir / "extpm-profiles.json.corrupt"), c.aside);
    if (c.aside) {
      EXPECT_EQ(test_support::read_file(dir / "extpm-profiles.json.corrupt"), c.bytes);
      // The copy may hold the same private data as the live file, so it gets the same owner-only
      // mode.
      EXPECT_EQ(test_support::file_mode(dir / "extpm-profiles.json.corrupt"), 0600u);
    }
    EXPECT_EQ(raw()["version"], 1);
    EXPECT_EQ(test_support::file_mode(dir / "extpm-profiles.json"), 0600u);
  }
}

TEST_F(Manager, WritesTheFixedFormAndCarriesMembersItDoesNotKnow) {
  test_support::write_file(dir / "extpm-profiles.json",
                           std::string(R"({"extra":{"a":1},"profiles":[{"note":"mine","id":")") + kA +
                               R"(","provider":"bitwarden","name":"old","createdAt":5}],"cacheDefaultMigrated":true})");
  // Three values here must not be stored as given: the name is trimmed, the path is dropped
  // because save_profile does not set a pin, and createdAt stays at the stored 5 instead of 0.
  ExtPmProfile p{kA, ProviderKind::Bitwarden, "  new name ", "/ignored", std::nullopt, std::nullopt, 0};
  auto saved = m->save_profile(p);
  ASSERT_TRUE(saved) << saved.error().code_name();
  EXPECT_EQ(saved->name, "new name");
  const std::string text = test_support::read_file(dir / "extpm-profiles.json");
  EXPECT_EQ(text.back(), '\n');
  // Checks the two-space indentation and the place of an unknown member inside a profile: "note"
  // stood before "id" in the input and still does. At the top level the order is different, as the
  // key list below shows.
  EXPECT_NE(text.find("\n  \"profiles\": [\n    {\n      \"note\": \"mine\",\n      \"id\""), std::string::npos) << text;
  EXPECT_EQ(raw()["profiles"][0]["createdAt"], 5);
  EXPECT_FALSE(raw()["profiles"][0].contains("cliPath"));
  EXPECT_EQ(raw()["extra"]["a"], 1);
  // Members appear in the record's order with the unknown key last.
  std::vector<std::string> keys;
  const Json whole = raw();
  for (const auto& [k, v] : whole.items()) keys.push_back(k);
  // Settings missing from the input are written out too, such as idleLockMinutes, while cliStamps
  // has no member when there are no stamps.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "profiles", "idleLockMinutes", "cacheSeconds", "lockWithVault",
                                            "cacheDefaultMigrated", "extra"}));
}

TEST_F(Manager, MigrationRewritesOnlyFilesWithoutTheKey) {
  // Without the key, 0 is taken for the old default and becomes 300.
  test_support::write_file(dir / "extpm-profiles.json", R"({"cacheSeconds":0})");
  m->migrate_file();
  EXPECT_EQ(raw()["cacheSeconds"], 300);
  EXPECT_EQ(raw()["cacheDefaultMigrated"], true);
  // With the key present, 0 is a chosen value, so it has to survive a second migration.
  test_support::write_file(dir / "extpm-profiles.json", R"({"cacheSeconds":0,"cacheDefaultMigrated":true})");
  m->migrate_file();
  EXPECT_EQ(m->load().cache_seconds, 0u);
  fs::remove(dir / "extpm-profiles.json");
  // Migration must not create a file where there was none.
  m->migrate_file();
  EXPECT_FALSE(fs::exists(dir / "extpm-profiles.json"));
}

TEST_F(Manager, AFailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(m->set_options(10, 100));
  const std::string before = test_support::read_file(dir / "extpm-profiles.json");
  const fs::path folder = dir.path();
  // Permission bits do not stop root from writing, so root needs a read-only mount where a normal
  // user gets by with chmod.
  const bool root = ::geteuid() == 0;
  if (root) {
    // Two calls are needed, since Linux ignores MS_RDONLY on the first bind and applies it on the
    // remount. A root user who may not mount, as in many containers, fails the test here.
    ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    ::chmod(folder.c_str(), 0500);
  }
  const auto written = m->set_options(20, 200);
  // Writing is restored before the first ASSERT below, because an early return would leave a
  // folder that the scratch clean-up cannot empty.
  if (root) {
    ::umount2(folder.c_str(), MNT_DETACH);
  } else {
    ::chmod(folder.c_str(), 0700);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), ExtPmError::failed("write"));
  EXPECT_EQ(test_support::read_file(dir / "extpm-profiles.json"), before);
  // A failed write must not leave its temporary file behind either.
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find("extpm-profiles.tmp-"), std::string::npos);
}

TEST_F(Manager, SanitisesWhatItSaves) {
  struct Case {
    ProviderKind kind;
    std::string name;
    std::optional<std::string> url, account;
    std::optional<std::string> reason;  // the failure
    std::optional<std::string> stored_url;
  };
  const Case cases[] = {
      {ProviderKind::Bitwarden, std::string(64, 'n'), {}, {}, {}, {}},
      {ProviderKind::Bitwarden, std::string(65, 'n'), {}, {}, "badName", {}},
      {ProviderKind::Bitwarden, "a\x7f", {}, {}, "badName", {}},
      {ProviderKind::Bitwarden, "   ", {}, {}, "badName", {}},
      {ProviderKind::Bitwarden, "n", {}, std::string(254, 'a'), {}, {}},
      {ProviderKind::Bitwarden, "n", {}, std::string(255, 'a'), "badAccount", {}},
      {ProviderKind::Bitwarden, "n", "http://localhost:8080/", {}, {}, "http://localhost:8080"},
      {ProviderKind::Bitwarden, "n", " https://Vault.Example:443/x/ ", {}, {}, "https://vault.example/x"},
      {ProviderKind::Bitwarden, "n", "http://example.com", {}, "badUrl", {}},
      {ProviderKind::Bitwarden, "n", "https://u@example.com", {}, "badUrl", {}},
      {ProviderKind::Bitwarden, "n", "https://example.com/?q", {}, "badUrl", {}},
      {ProviderKind::Bitwarden, "n", "https://example.com/#f", {}, "badUrl", {}},
      {ProviderKind::OnePassword, "n", "nonsense", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 8) + " " + c.url.value_or("-"));
    auto saved = m->save_profile(ExtPmProfile{"", c.kind, c.name, {}, c.url, c.account, 0});
    if (c.reason) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), ExtPmError::failed(*c.reason));
    } else {
      ASSERT_TRUE(saved) << saved.error().code_name() << saved.error().reason();
      EXPECT_TRUE(types::is_valid_profile_id(saved->id));
      EXPECT_EQ(saved->server_url, c.stored_url);
      // The 0 passed in stands for "not set" and is replaced by a time.
      EXPECT_GT(saved->created_at, 0);
    }
  }
  // A malformed id is refused here, while import_profiles gives such a profile a new id.
  EXPECT_EQ(m->save_profile(ExtPmProfile{"ABC", ProviderKind::Bitwarden, "n", {}, {}, {}, 0}).error(),
            ExtPmError::failed("badId"));
}

TEST_F(Manager, SavingAnotherProviderDropsThePinAndImportRenumbers) {
  add(kA);
  // With the provider unchanged, the stored pin and creation time win over what the caller passes,
  // so "/elsewhere" has no effect.
  auto same = m->save_profile(ExtPmProfile{kA, ProviderKind::Bitwarden, "n", "/elsewhere", {}, {}, 0});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->cli_path, (dir / "bw").string());
  EXPECT_EQ(same->created_at, 1);
  // The pinned program belongs to the old provider, so the path and its stamp must go together.
  ASSERT_TRUE(m->save_profile(ExtPmProfile{kA, ProviderKind::OnePassword, "n", {}, {}, {}, 0}));
  EXPECT_FALSE(m->load().profiles[0].cli_path);
  EXPECT_TRUE(m->load().cli_stamps.empty());

  // From here on the policy allows 1Password alone, which makes the Bitwarden entry of the import
  // forbidden.
  m->set_policy(ExtPmPolicy{std::vector{ProviderKind::OnePassword}, {}, 600, true});
  // Each entry takes another path: the first has an id already in use and gets a new one, the
  // second has a malformed id and gets a valid one, the third is skipped. The returned map goes
  // from the given id to the stored one, so a skipped entry has no key.
  auto ids = m->import_profiles({ExtPmProfile{kA, ProviderKind::OnePassword, "taken", "/x", {}, {}, 0},
                                 ExtPmProfile{"bad", ProviderKind::OnePassword, "bad id", {}, {}, {}, 0},
                                 ExtPmProfile{kB, ProviderKind::Bitwarden, "forbidden", {}, {}, {}, 0}});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_NE(ids->at(kA), kA);
  EXPECT_TRUE(types::is_valid_profile_id(ids->at("bad")));
  EXPECT_FALSE(ids->contains(kB));
  // One profile from before plus the two imported.
  EXPECT_EQ(m->load().profiles.size(), 3u);
  // The "/x" from the import is not taken over; an imported profile has to be pinned on its own.
  EXPECT_FALSE(m->load().profiles[1].cli_path);
}

TEST_F(Manager, OptionsAreClampedAndMutesKeptOnce) {
  // The policy's third member caps the cache time: 900 seconds comes back as 120. The idle limit
  // has its own cap, so 2000 minutes comes back as 1440.
  m->set_policy(ExtPmPolicy{std::nullopt, {}, 120, true});
  ASSERT_TRUE(m->set_options(2000, 900));
  EXPECT_EQ(m->load().idle_lock_minutes, 1440u);
  EXPECT_EQ(m->load().cache_seconds, 120u);
  add(kA);
  // An overlong item id is an error rather than being cut, and a profile that is not stored cannot
  // be muted.
  EXPECT_EQ(m->mute_write_offer(kA, std::string(257, 'i')).error(), ExtPmError::failed("badId"));
  EXPECT_EQ(m->mute_write_offer(kB, "i").error(), ExtPmError(Code::NotFound));
  ASSERT_TRUE(m->mute_write_offer(kA, "i"));
  // Muting the same item again succeeds without adding a second entry.
  ASSERT_TRUE(m->mute_write_offer(kA, "i"));
  EXPECT_EQ(m->load().write_offer_muted.at(kA), std::vector<std::string>{"i"});
  EXPECT_TRUE(m->write_offer_muted(kA, "i"));
  EXPECT_FALSE(m->write_offer_muted(kA, "j"));
}

TEST_F(Manager, RemovesOnlyAPlainFolderInsideTheExtpmFolder) {
  EXPECT_TRUE(m->remove_profile_dir(kA));  // never had one
  fs::create_directories(dir / "extpm");
  fs::create_directories(dir / "outside");
  test_support::write_file(dir / "outside/keep", "x");
  // The name is a proper profile id, so checking the name alone would not catch this; following
  // the link would delete outside/keep.
  fs::create_directory_symlink(dir / "outside", dir / "extpm" / kA);
  EXPECT_EQ(m->remove_profile_dir(kA).error(), ExtPmError::failed("pathEscape"));
  // Removes the link itself and leaves its target alone.
  fs::remove(dir / "extpm" / kA);
  // A plain file in the folder's place is refused in the same way as a link.
  test_support::write_file(dir / "extpm" / kA, "file");
  EXPECT_EQ(m->remove_profile_dir(kA).error(), ExtPmError::failed("pathEscape"));
  EXPECT_TRUE(fs::exists(dir / "outside/keep"));
  fs::remove(dir / "extpm" / kA);
  // A real folder is removed along with its contents.
  fs::create_directories(dir / "extpm" / kA / "sub");
  EXPECT_TRUE(m->remove_profile_dir(kA));
  EXPECT_FALSE(fs::exists(dir / "extpm" / kA));
}

// ---- Runtimes, policy, generations ----

TEST_F(Manager, RuntimesAreRebuiltAndTheCacheClearedWhenTheirSettingsChange) {
  // kA starts as 1Password because the account matters for that provider's runtime and not for
  // Bitwarden's; a later row switches the kind to compare the two.
  add(kA, ProviderKind::OnePassword);
  add(kB);
  ASSERT_EQ(std::string(m->runtime("0B6F2B64-5E4E-4C1A-9B5D-1F3A2C4D5E6F").error().code_name()), "notFound");
  struct Change {
    const char* name;
    std::function<void(ProfilesFile&)> edit;
    std::function<void()> policy;
    bool rebuilt;
  };
  // The edits add up: each row starts from the file the previous row left, so the order matters.
  // "account of Bitwarden" and "policy path" rely on the "kind" row having made kA a Bitwarden
  // profile. The trailing slash row expects no rebuild, since both spellings name the same path.
  const Change changes[] = {
      {"nothing", [](ProfilesFile&) {}, {}, false},
      {"account of 1Password", [](ProfilesFile& f) { f.profiles[0].account = "me"; }, {}, true},
      {"url", [](ProfilesFile& f) { f.profiles[0].server_url = "https://x"; }, {}, true},
      {"path, trailing slash only", [this](ProfilesFile& f) { f.profiles[0].cli_path = (dir / "bw").string() + "/"; }, {}, false},
      {"path", [](ProfilesFile& f) { f.profiles[0].cli_path = "/usr/bin/op"; }, {}, true},
      {"pin", [](ProfilesFile& f) { f.cli_stamps[kA] = CliStamp{9, 9}; }, {}, true},
      {"kind", [](ProfilesFile& f) { f.profiles[0].provider = ProviderKind::Bitwarden; }, {}, true},
      {"account of Bitwarden", [](ProfilesFile& f) { f.profiles[0].account = "other"; }, {}, false},
      {"policy path", [](ProfilesFile&) {},
       [this] { m->set_policy(ExtPmPolicy{std::nullopt, {{ProviderKind::Bitwarden, "/opt/bw"}}, 600, true}); }, true},
  };
  stub(kA);
  stub(kB);
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    auto rt = stub(kA);
    rt->unlocked = true;
    auto other = stub(kB);
    other->unlocked = true;
    ASSERT_TRUE(m->resolve_with(ref(kA), false, {}));
    ASSERT_TRUE(m->resolve_with(ref(kB), false, {}));
    m->remember_password(ref(kA), "srv", SecretString("typed"));
    // Read after the cache is filled, so that any difference below comes from the edit alone.
    const auto gen = m->generation(kA);
    ASSERT_TRUE(m->update([&](ProfilesFile& f) -> Result {
      c.edit(f);
      return {};
    }));
    if (c.policy) c.policy();
    auto after = stub(kA);
    EXPECT_EQ(after != rt, c.rebuilt);
    // A locked provider hides remembered passwords, so it is kept unlocked to make a miss below
    // mean that the entry was dropped.
    after->unlocked = true;
    EXPECT_EQ(m->cached_password_is(ref(kA), "s3cret"), !c.rebuilt);
    EXPECT_EQ(m->remembered_password(ref(kA), "srv").has_value(), !c.rebuilt);
    // A rebuild moves the generation by exactly one, and an edit that does not matter leaves it
    // alone.
    EXPECT_EQ(m->generation(kA), c.rebuilt ? gen + 1 : gen);
    // The other profile keeps its entry through all rows. In the last row the policy path applies
    // to kB as well, but its runtime is not asked for again after the change.
    EXPECT_TRUE(m->cached_password_is(ref(kB), "s3cret"));
  }
  // By now the profile has its own path, "/usr/bin/op", and the policy's path still wins.
  EXPECT_EQ(built.back().program, "/opt/bw");
}

TEST_F(Manager, RuntimeNeedsAProgramAndItsPin) {
  ASSERT_TRUE(m->update([&](ProfilesFile& f) -> Result {
    f.profiles.push_back(ExtPmProfile{kA, ProviderKind::Bitwarden, "a", std::nullopt, {}, {}, 1});
    f.profiles.push_back(ExtPmProfile{kB, ProviderKind::Bitwarden, "b", "/usr/bin/bw", {}, {}, 1});
    return {};
  }));
  // kA has no path at all, and kB has a path without a stamp. The second is the graver error: a
  // program that was not pinned must not be run.
  EXPECT_EQ(m->runtime(kA).error(), ExtPmError(Code::NoCli));
  EXPECT_EQ(m->runtime(kB).error(), ExtPmError(Code::UnsafeCli));
  // Queries without an error channel answer with a neutral value when there is no runtime.
  EXPECT_FALSE(m->is_unlocked(kA));
  EXPECT_EQ(m->take_timings(kA), StepTimings{});
  // An empty list of providers allows none, unlike nullopt, which sets no limit. kA now reports
  // the policy instead of its missing program, so the policy is checked first.
  m->set_policy(ExtPmPolicy{std::vector<ProviderKind>{}, {}, 600, true});
  EXPECT_EQ(m->runtime(kA).error(), ExtPmError(Code::PolicyBlocked));
  EXPECT_TRUE(built.empty());
  // The extpm folder is user-only once a runtime was made.
  m->set_policy(ExtPmPolicy{std::nullopt, {{ProviderKind::Bitwarden, "/opt/bw"}}, 600, true});
  // kA still has neither path nor stamp; the policy's path is enough without a pin.
  ASSERT_TRUE(m->runtime(kA));
  EXPECT_EQ(test_support::file_mode(dir / "extpm"), 0700u);
}

TEST_F(Manager, PolicyPrunesRuntimesCacheAndRememberedPasswords) {
  add(kA);
  add(kB, ProviderKind::OnePassword);
  for (const char* id : {kA, kB}) {
    stub(id);
    ASSERT_TRUE(m->resolve_with(ref(id), false, {}));
    m->remember_password(ref(id), "srv", SecretString("typed"));
  }
  // Bitwarden is no longer allowed, so kA loses its runtime and cache entry at once, while kB
  // keeps both and its remembered password.
  m->set_policy(ExtPmPolicy{std::vector{ProviderKind::OnePassword}, {}, 600, true});
  EXPECT_EQ(m->runtime_list().size(), 1u);
  EXPECT_FALSE(m->cached_password_is(ref(kA), "s3cret"));
  EXPECT_TRUE(m->cached_password_is(ref(kB), "s3cret"));
  EXPECT_TRUE(m->remembered_password(ref(kB), "srv"));
  // Only the third member changes, to 0. That ends remembered passwords but leaves the resolve
  // cache alone.
  m->set_policy(ExtPmPolicy{std::vector{ProviderKind::OnePassword}, {}, 0, true});
  EXPECT_TRUE(m->cached_password_is(ref(kB), "s3cret"));
  EXPECT_FALSE(m->remembered_password(ref(kB), "srv"));
  // With no provider allowed, the last cache entry goes too.
  m->set_policy(ExtPmPolicy{std::vector<ProviderKind>{}, {}, 600, true});
  EXPECT_FALSE(m->cached_password_is(ref(kB), "s3cret"));
}

// ---- Cache and remembered passwords ----

TEST_F(Manager, ResolveUsesTheCacheUnlessAFreshReadIsDue) {
  add(kA);
  auto p = stub(kA);
  auto first = m->resolve_with(ref(kA), false, {});
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->from_cache);
  auto second = m->resolve_with(ref(kA), false, {});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->from_cache);
  EXPECT_EQ(p->runs, 1);
  // A retry without a recent rejection goes to the tool, fresh.
  ASSERT_TRUE(m->resolve_with(ref(kA), true, {}));
  EXPECT_EQ(p->runs, 2);
  EXPECT_TRUE(p->last_fresh);
  // A retry right after a rejection is served from the cache.
  m->note_rejected(ref(kA));
  EXPECT_TRUE(m->resolve_with(ref(kA), true, {})->from_cache);
  // 299.9 s plus 0.1 s is exactly 300 s, where the rejection no longer counts as recent.
  mono += std::chrono::milliseconds(299900);
  EXPECT_TRUE(m->recently_rejected(ref(kA)));
  mono += std::chrono::milliseconds(100);
  EXPECT_FALSE(m->recently_rejected(ref(kA)));

  // Entries end at their expiry exactly.
  ASSERT_TRUE(m->set_options(30, 60));
  // Empties the cache first, so that the next resolve has to make an entry under the new limit of
  // 60 seconds.
  m->clear_cache(kA);
  ASSERT_TRUE(m->resolve_with(ref(kA), false, {}));
  mono += std::chrono::seconds(60);
  m->purge_cache(mono);
  EXPECT_FALSE(m->cached_password_is(ref(kA), "s3cret"));

  // A cache time of 0 turns caching off: both resolves reach the provider, hence runs + 2.
  ASSERT_TRUE(m->set_options(30, 0));
  const int runs = p->runs;
  ASSERT_TRUE(m->resolve_with(ref(kA), false, {}));
  ASSERT_TRUE(m->resolve_with(ref(kA), false, {}));
  EXPECT_EQ(p->runs, runs + 2);
}

TEST_F(Manager, ResolveAndWriteFailuresTouchTheCacheAsTheyShould) {
  add(kA);
  auto p = stub(kA);
  // A locked provider is reported without calling the tool, so runs stays 0.
  p->unlocked = false;
  EXPECT_EQ(m->resolve_with(ref(kA), false, {}).error(), ExtPmError(Code::Locked));
  EXPECT_EQ(p->runs, 0);
  EXPECT_EQ(m->status_with(kA, false).state.kind, ProviderState::Kind::Locked);
  p->unlocked = true;
  // NeedLogin from a resolve also updates the last known state, so the manager can show LoggedOut
  // without another status call.
  p->resolve_error = ExtPmError(Code::NeedLogin);
  EXPECT_FALSE(m->resolve_with(ref(kA), false, {}));
  EXPECT_EQ(m->last_known_state(kA)->kind, ProviderState::Kind::LoggedOut);
  p->resolve_error.reset();

  struct Case {
    std::optional<ExtPmError> error;
    bool entry_kept;
  };
  // A successful write puts the new password in the cache. After a timeout, a conflict or a failed
  // edit the old entry is dropped, so the next resolve asks the provider again. BadPassword leaves
  // the entry as it was.
  const Case cases[] = {{std::nullopt, true},
                        {ExtPmError(Code::Timeout), false},
                        {ExtPmError(Code::Conflict), false},
                        {ExtPmError::failed("writeEdit"), false},
                        {ExtPmError(Code::BadPassword), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? std::string(c.error->code_name()) : "ok");
    m->clear_cache(kA);
    // The first row succeeds and leaves "n3w" in the stub, so each row sets the old secret again.
    p->secret = "s3cret";
    ASSERT_TRUE(m->resolve_with(ref(kA), false, {}));
    m->note_rejected(ref(kA));
    p->write_error = c.error;
    EXPECT_EQ(m->write_password(ref(kA), SecretString("n3w"), std::nullopt).has_value(), !c.error);
    const bool written = !c.error;
    EXPECT_EQ(m->cached_password_is(ref(kA), written ? "n3w" : "s3cret"), c.entry_kept);
    // The rejection concerned the old password, so a successful write clears it and a failed one
    // keeps it.
    EXPECT_EQ(m->recently_rejected(ref(kA)), !written);
  }
  // The fourth member set to false forbids writes. kB is not even stored, yet the answer is
  // PolicyBlocked, so the policy comes before the lookup.
  m->set_policy(ExtPmPolicy{std::nullopt, {}, 600, false});
  EXPECT_EQ(m->write_password(ref(kB), SecretString("x"), std::nullopt).error(), ExtPmError(Code::PolicyBlocked));
}

TEST_F(Manager, RememberedPasswordsLastUntilTheGenerationChanges) {
  add(kA);
  auto p = stub(kA);
  m->set_policy(ExtPmPolicy{std::nullopt, {}, 60, true});
  m->remember_password(ref(kA), "", SecretString("typed"));
  EXPECT_FALSE(m->remembered_password(ref(kA), ""));
  m->remember_password(ref(kA), "srv", SecretString("typed"));
  EXPECT_EQ(m->remembered_password(ref(kA), "srv")->view(), "typed");
  mono += std::chrono::seconds(60);  // capped by the policy, not the file's 300
  EXPECT_FALSE(m->remembered_password(ref(kA), "srv"));

  m->remember_password(ref(kA), "srv", SecretString("typed"));
  // Locking alone hides the password. The unlock that follows must not bring it back, as the check
  // after unlock_shared shows.
  p->unlocked = false;
  EXPECT_FALSE(m->remembered_password(ref(kA), "srv"));
  auto handle = m->runtime(kA);
  ASSERT_TRUE(m->unlock_shared(*handle, SecretString("master")));
  EXPECT_FALSE(m->remembered_password(ref(kA), "srv"));  // unlocked again: a new generation
  EXPECT_EQ(m->generation(kA), 1u);

  // kB has no profile or runtime, yet its generation counts: the bump makes it 1 and clearing the
  // cache for all profiles makes it 2. An id not seen before reads as 0.
  m->bump_generation(kB);
  m->clear_cache(std::nullopt);
  EXPECT_EQ(m->generation(kB), 2u);
  EXPECT_EQ(m->generation("never"), 0u);
}

TEST_F(Manager, TwoUnlocksShareOneProviderCall) {
  add(kA);
  auto p = stub(kA);
  p->unlocked = false;
  // entered tells the test that the first unlock is inside the provider; release lets that call
  // finish.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // A promise can be set once, so a second provider call would throw here besides raising the
  // count.
  p->unlock_gate = [&] {
    entered.set_value();
    released.wait();
  };
  auto handle = *m->runtime(kA);
  // std::launch::async is required: a deferred task would not start before get(), and the wait on
  // entered would hang.
  auto first = std::async(std::launch::async, [&] { return m->unlock_shared(handle, SecretString("master")); });
  entered.get_future().wait();
  // The wrong password is deliberate. This call succeeds only if it takes over the first call's
  // outcome instead of trying its own password.
  auto second = std::async(std::launch::async, [&] { return m->unlock_shared(handle, SecretString("wrong")); });
  // The second caller waits on the first one's outcome, not on the tool.
  EXPECT_TRUE(test_support::eventually([&] { return m->unlock_waiters(kA) == 1; }));
  // Released only once the second caller is seen waiting; a late one could find the first unlock
  // finished and start its own.
  release.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(p->unlocks, 1);
  EXPECT_EQ(m->last_known_state(kA)->kind, ProviderState::Kind::Unlocked);
}

TEST_F(Manager, AWaiterWakesWhenTheUnlockIsAbandoned) {
  add(kA);
  auto p = stub(kA);
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  p->unlock_gate = [&] {
    entered.set_value();
    released.wait();
    // Leaves the provider call without a result, after the second caller has started to wait.
    throw std::runtime_error("abandoned");
  };
  auto handle = *m->runtime(kA);
  auto first = std::async(std::launch::async, [&] {
    // Catches the exception inside the task, so that first.get() below does not throw it into the
    // test.
    try {
      (void)m->unlock_shared(handle, SecretString("master"));
    } catch (const std::runtime_error&) {
    }
  });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return m->unlock_shared(handle, SecretString("master")); });
  EXPECT_TRUE(test_support::eventually([&] { return m->unlock_waiters(kA) == 1; }));
  release.set_value();
  first.get();
  // The waiter gets Cancelled instead of hanging, and it does not retry on its own, so the
  // provider was called once.
  EXPECT_EQ(second.get().error(), ExtPmError(Code::Cancelled));
  EXPECT_EQ(p->unlocks, 1);
}

// ---- Timer ----

TEST_F(Manager, TimerLocksIdleProfilesAndAllOnSleep) {
  add(kA);
  add(kB);
  auto a = stub(kA);
  auto b = stub(kB);
  std::vector<std::pair<std::string, LockReason>> hooked;
  const LockHook hook = [&](const std::string& id, LockReason r, const Result&) { hooked.emplace_back(id, r); };
  ASSERT_TRUE(m->set_options(1, 300));
  // Carried from one tick to the next, so each tick can be compared with the one before.
  auto state = m->timer_state();
  struct Tick {
    const char* name;
    std::chrono::milliseconds mono_step, wall_step;
    int locked;
    LockReason reason;
  };
  // Touch b at every tick so only a goes idle.
  const Tick ticks[] = {
      {"under the limit", std::chrono::seconds(30), std::chrono::seconds(30), 0, LockReason::Idle},
      {"at the limit", std::chrono::seconds(30), std::chrono::seconds(30), 1, LockReason::Idle},
      {"wall ahead by 119.999 s", std::chrono::seconds(1), std::chrono::milliseconds(120999), 0, LockReason::Sleep},
      {"wall ahead by 120 s", std::chrono::seconds(1), std::chrono::seconds(121), 2, LockReason::Sleep},
      {"wall backwards", std::chrono::seconds(1), -std::chrono::seconds(1000), 0, LockReason::Sleep},
  };
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.name);
    a->unlocked = std::string(t.name) != "at the limit" ? a->unlocked.load() : true;
    // Earlier ticks lock a, and the 120 s tick locks both. Unlocking them again keeps a quiet tick
    // from being quiet merely because nothing was left to lock.
    if (t.reason == LockReason::Sleep) a->unlocked = b->unlocked = true;
    hooked.clear();
    mono += t.mono_step;
    wall += t.wall_step;
    for (const auto& [id, rt] : m->runtime_list())
      if (id == kB) rt->touch(mono);
    // Resets the idle time of both profiles, so a lock in these rows can come from the sleep rule
    // alone.
    if (t.reason == LockReason::Sleep) m->touch_all_at(mono);
    m->timer_tick(state, mono, wall, hook);
    ASSERT_EQ(static_cast<int>(hooked.size()), t.locked);
    for (const auto& [id, reason] : hooked) EXPECT_EQ(reason, t.reason);
    if (t.locked == 1) {
      EXPECT_EQ(hooked[0].first, kA);
    }
  }
  // 0 never idle-locks; the limit is read again at each tick.
  ASSERT_TRUE(m->set_options(0, 300));
  a->unlocked = true;
  // Both clocks move by the same five hours, so this is idle time and not sleep.
  mono += std::chrono::hours(5);
  wall += std::chrono::hours(5);
  hooked.clear();
  m->timer_tick(state, mono, wall, hook);
  EXPECT_TRUE(hooked.empty());
  ASSERT_TRUE(m->set_options(1, 300));
  // The ticks under a limit of 0 did not reset the idle time, so both profiles are far past one
  // minute as soon as the limit is back.
  mono += std::chrono::seconds(30);
  wall += std::chrono::seconds(30);
  m->timer_tick(state, mono, wall, hook);
  EXPECT_EQ(hooked.size(), 2u);
  EXPECT_FALSE(a->unlocked);
}

TEST_F(Manager, TheTimerThreadEndsWithItsManager) {
  // m is the test's only owner, so expiry right after the reset shows that the timer thread holds
  // no lasting owning reference; one would keep the manager and its thread alive for good.
  std::weak_ptr<ExtPmManager> weak = m;
  ExtPmManager::spawn_timers(m, [](const std::string&, LockReason, const Result&) {});
  m.reset();
  EXPECT_TRUE(weak.expired());
}

// ---- Operations ----

TEST_F(Manager, StatusesAndLockAndRemove) {
  EXPECT_TRUE(m->statuses().empty());
  // An unknown id gives a status with an error state, and the provider field still needs some
  // value, which is Bitwarden.
  const auto unknown = m->status(kA);
  EXPECT_EQ(unknown.state, ProviderState::error("notFound"));
  EXPECT_EQ(unknown.provider, ProviderKind::Bitwarden);
  add(kA);
  add(kB, ProviderKind::OnePassword);
  auto a = stub(kA);
  a->version = "2024.1";
  EXPECT_EQ(m->status(kA).version, "2024.1");
  // The noted state differs from what the stub would report, so the cached list below has to come
  // from memory: LoggedOut from this note, the version from the status call before it.
  m->note_state(kA, ProviderState::of(ProviderState::Kind::LoggedOut));
  a->unlocked = false;
  const auto cached = m->statuses_cached();
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[0].state.kind, ProviderState::Kind::LoggedOut);
  EXPECT_EQ(cached[0].version, "2024.1");
  // The stub's login accepts any request, so this refusal comes from the manager.
  EXPECT_EQ(m->login(kB, LoginRequest{}).error(), ExtPmError::failed("unsupported"));

  // A provider that fails to lock is reported so, not as locked.
  a->unlocked = true;
  a->lock_error = ExtPmError(Code::Timeout);
  const auto failed = m->lock(kA);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.at(kA).error(), ExtPmError(Code::Timeout));
  a->lock_error.reset();
  ASSERT_TRUE(m->resolve_with(ref(kA), false, {}));
  // Without an id, all profiles are locked, and the cached passwords go with them.
  m->lock(std::nullopt);
  EXPECT_FALSE(a->unlocked);
  EXPECT_FALSE(m->cached_password_is(ref(kA), "s3cret"));
  // The LoggedOut noted earlier is still reported; locking did not turn it into Locked.
  EXPECT_EQ(m->statuses_cached()[0].state.kind, ProviderState::Kind::LoggedOut);

  m->warm_all();
  EXPECT_EQ(a->warms, 1);
  EXPECT_EQ(stub(kB)->warms, 0);

  EXPECT_EQ(m->remove_profile("0B6F2B64-5E4E-4C1A-9B5D-1F3A2C4D5E6F").error(), ExtPmError::failed("badId"));
  fs::create_directories(dir / "extpm" / kA);
  // Removal covers the profile, its stamp, its folder and its runtime. The one runtime left
  // belongs to kB, which stub(kB) above made sure exists.
  ASSERT_TRUE(m->remove_profile(kA));
  EXPECT_EQ(m->load().profiles.size(), 1u);
  EXPECT_FALSE(m->load().cli_stamps.contains(kA));
  EXPECT_FALSE(fs::exists(dir / "extpm" / kA));
  EXPECT_EQ(m->runtime_list().size(), 1u);
}

// ---- Detection and pinning ----

struct Detect : Manager {
  // Detection reads these variables, so programs installed on the machine running the tests would
  // otherwise show up in the results. Each old value is copied before unsetenv, which may
  // invalidate the pointer from getenv.
  Detect() {
    for (const char* v : {"PATH", "HOME", "USERPROFILE", "APPDATA"}) {
      if (const char* old = std::getenv(v)) saved.emplace_back(v, old);
      ::unsetenv(v);
    }
  }
  ~Detect() override {
    // Unsets all four first, because a variable that was absent at the start but set by a test is
    // not in saved and would otherwise stay for later tests.
    for (const char* v : {"PATH", "HOME", "USERPROFILE", "APPDATA"}) ::unsetenv(v);
    for (const auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(Detect, FindsProgramsOnThePathOnceEach) {
  const fs::path tools = dir / "tools";
  fs::create_directories(tools / "op.exe");  // a folder is never a program
  test_support::write_file(tools / "op", "x");
  fs::create_directories(dir / "home/.npm-global/lib");
  test_support::write_file(dir / "home/.npm-global/lib/cli.js", "x");
  fs::create_directories(dir / "home/.npm-global/bin");
  fs::create_symlink("../lib/cli.js", dir / "home/.npm-global/bin/bw");  // npm's link
  // The same folder in three spellings: relative, absolute, and absolute with a trailing slash.
  // The count of 1 below shows that the last two give one result.
  const std::string path = "tools:" + tools.string() + ":" + tools.string() + "/";
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const auto op = ExtPmManager::detect_cli(ProviderKind::OnePassword);
  EXPECT_EQ(std::count(op.begin(), op.end(), tools / "op"), 1);
  EXPECT_EQ(std::count(op.begin(), op.end(), tools / "op.exe"), 0);
  const auto bw = ExtPmManager::detect_cli(ProviderKind::Bitwarden);
  // The npm folder is found through HOME although it is not on PATH, and the result is the link
  // itself, not the cli.js behind it.
  EXPECT_NE(std::find(bw.begin(), bw.end(), dir / "home/.npm-global/bin/bw"), bw.end());
  ::unsetenv("HOME");
  ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
  fs::create_directories(dir / "appdata/npm");
  // The APPDATA folder is searched whatever system the test runs on.
  test_support::write_file(dir / "appdata/npm/bw.cmd", "x");
  const auto win = ExtPmManager::detect_cli(ProviderKind::Bitwarden);
  EXPECT_NE(std::find(win.begin(), win.end(), dir / "appdata/npm/bw.cmd"), win.end());
}

TEST_F(Detect, PinningChecksTheProgramAndAReplacedFileIsRefused) {
  ASSERT_TRUE(m->update([&](ProfilesFile& f) -> Result {
    f.profiles.push_back(ExtPmProfile{kA, ProviderKind::Bitwarden, "a", std::nullopt, {}, {}, 1});
    return {};
  }));
  const std::string before = test_support::read_file(dir / "extpm-profiles.json");
  // A relative path is refused because what it names depends on the working folder. The next lines
  // tell a missing file (NoCli) from a folder, which exists but cannot be a program (UnsafeCli).
  EXPECT_EQ(m->set_cli_path(kA, "bw").error(), ExtPmError(Code::UnsafeCli));
  EXPECT_EQ(m->set_cli_path(kA, dir / "missing").error(), ExtPmError(Code::NoCli));
  EXPECT_EQ(m->set_cli_path(kA, dir.path()).error(), ExtPmError(Code::UnsafeCli));
  EXPECT_EQ(m->set_cli_path("0B6F2B64-5E4E-4C1A-9B5D-1F3A2C4D5E6F", dir / "bw").error(), ExtPmError::failed("badId"));
  // None of the refused calls may have touched the file.
  EXPECT_EQ(test_support::read_file(dir / "extpm-profiles.json"), before);
  ASSERT_TRUE(m->set_cli_path(kA, dir / "bw"));
  EXPECT_EQ(m->load().profiles[0].cli_path, (dir / "bw").string());
  ASSERT_TRUE(m->load().cli_stamps.contains(kA));

  // The real providers verify the pin before each start.
  auto real = ExtPmManager::create(dir.path());
  auto handle = real->runtime(kA);
  ASSERT_TRUE(handle);
  // The new content has a different length, so the size in the stamp differs even if the file time
  // does not.
  test_support::write_file(dir / "bw", "#!/bin/sh\necho replaced with a longer file\n");
  const auto refused = handle->runtime->provider().unlock(SecretString("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code_name(), "unsafeCli") << refused.error().reason();

  // Once the policy has a path entry for this provider, a user can no longer pin a program, even
  // one that was accepted above.
  m->set_policy(ExtPmPolicy{std::nullopt, {{ProviderKind::Bitwarden, ""}}, 600, true});
  EXPECT_EQ(m->set_cli_path(kA, dir / "bw").error(), ExtPmError(Code::PolicyBlocked));
}

}  // namespace
