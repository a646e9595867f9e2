// A real back end on a scratch data folder with seeded stores, a policy file
// the test may write before opening, and a steady clock the test moves.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "orv_api/api.hpp"
#include "orv_api/portability/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/format.hpp"
#include "orv_store/portability/view.hpp"
#include "support.hpp"

namespace porttest {

namespace fs = std::filesystem;
namespace view = orv_store::portability::view;
using apitest::j;
using orv_core::Json;

// The ids are shared with the bookmarks, known hosts and batch sets below, so change them
// together. g2 lies inside g1, each server sits in a different group, and s3 is the one that isn't
// ssh.
inline constexpr std::string_view kServers = R"({"groups":[
  {"id":"g1","name":"ops","parentId":null,"order":0},
  {"id":"g2","name":"db","parentId":"g1","order":1},
  {"id":"g3","name":"side","parentId":null,"order":2}],
 "servers":[
  {"id":"s1","name":"web","host":"web.test","port":22,"protocol":"ssh","groupId":"g1","order":0},
  {"id":"s2","name":"pg","host":"pg.test","port":2222,"protocol":"ssh","groupId":"g2","order":1},
  {"id":"s3","name":"desk","host":"desk.test","port":3389,"protocol":"rdp","groupId":"g3","order":2}]})";

// Listed out of step with "order" (b2 comes before b1), so file order and sort order can be told
// apart. b3 belongs to no server.
inline constexpr std::string_view kBookmarks = R"({"bookmarks":[
  {"id":"b2","name":"etc","serverId":"s2","remotePath":"/etc","order":1},
  {"id":"b1","name":"logs","serverId":"s1","remotePath":"/var/log","order":0},
  {"id":"b3","name":"home","remotePath":"/home","order":2}]})";

// Keyed by host and port, matching s1 and s2; s3 has no entry.
inline constexpr std::string_view kKnownHosts = R"({
  "[web.test]:22":{"fingerprint":"SHA256:webkey","keyType":"ssh-ed25519"},
  "[pg.test]:2222":{"fingerprint":"SHA256:pgkey","keyType":"ssh-ed25519"}})";

inline constexpr std::string_view kSets = R"({"version":1,"sets":[
  {"id":"t1","name":"web only","serverIds":["s1"]},
  {"id":"t2","name":"both","serverIds":["s1","s2"]},
  {"id":"t3","name":"filtered","serverIds":["s2"],"filter":"pg"}]})";

// The first seals backup files, the second is the vault's master password. They differ, so one
// can't pass for the other.
inline constexpr const char* kPassword = "long enough password";
inline constexpr const char* kMaster = "correct horse battery";

// SetUp only makes the folders. A test then seeds files or writes a policy as it needs and calls
// open(), which must come after both if the API is to start with them.
class Portability : public ::testing::Test {
 public:
  void SetUp() override {
    // The language is process-wide, so an earlier test may have left another one behind.
    orv_i18n::set_language("en");
    fs::create_directories(etc);
    fs::create_directories(data);
    fs::create_directories(out);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(etc.c_str(), 0755);
  }
  // Null when a test never opened the API or has already reset it.
  void TearDown() override {
    if (api) api->shutdown();
  }

  // Call before open(). No vault file is written here; a test that needs accounts uses
  // seed_os_key_vault() or save_account().
  void seed() {
    apitest::write_file(data / "servers.json", std::string(kServers));
    apitest::write_file(data / "bookmarks.json", std::string(kBookmarks));
    apitest::write_file(data / "known_hosts.json", std::string(kKnownHosts));
    apitest::write_file(data / "batch.json", std::string(kSets));
    apitest::write_file(data / "settings.json", R"({"fontSize":15,"ui":{"language":"en"}})");
    fs::create_directories(data / "themes");
    apitest::write_file(data / "themes" / "mine.json", R"({"id":"mine","name":"Mine","background":"#000000"})");
  }

  void write_policy(const Json& policy) {
    apitest::write_file(etc / "policy.json", policy.dump());
    ::chmod((etc / "policy.json").c_str(), 0644);
  }

  // A failed open ends only this function and leaves `api` as it was. Opening again reuses the
  // same keyring, sink and audit, so stored keys survive a restart and audit records add up across
  // it.
  void open() {
    orv_api::ApiOptions options = apitest::test_options(audit);
    options.policy_path = etc / "policy.json";
    options.policy_owner = ::getuid();
    options.os_store = orv_vault::fakes::memory_store(keyring);
    // The offset is read on each call, so a test moves time by storing to `skew` while the API
    // runs. The lambda holds `this`, so the API must not outlive the fixture.
    options.portability_clock = [this] { return std::chrono::steady_clock::now() + skew.load(); };
    auto opened = orv_api::Api::open_with(data, sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }

  // Hands failures back, for tests that expect a refusal; ok() is for calls that must succeed.
  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call_from("main", channel, std::move(args));
  }
  // A failure is recorded but doesn't stop the test, which goes on with a null value.
  Json ok(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r.value_or(Json());
  }
  orv_api::portability::PortabilityService& service() { return *api->portability(); }

  // A vault whose data key only the operating system's store protects, as
  // one made where no master password is required.
  void seed_os_key_vault() {
    // Uses the same vault path and keyring as open(), so an API opened afterwards finds both the
    // file and its key. Call it before open().
    orv_vault::vault::VaultOptions o;
    o.path = data / "vault.json";
    o.store = orv_vault::fakes::memory_store(keyring);
    o.kdf = orv_vault::vault::KdfCost{1024, 8, 1};
    o.require_master = false;
    orv_vault::vault::Vault vault(std::move(o));
    vault.load();
    (void)vault.unlock(std::nullopt);
    orv_vault::types::VaultAccountInput input;
    input.server_id = "s1";
    input.username = "root";
    input.kind = orv_vault::types::VaultKind::Password;
    input.secret.emplace("web secret");
    auto saved = vault.save(std::move(input));
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // A sealed backup of `backup`, written with the cheapest key derivation.
  void write_backup(const fs::path& path, orv_store::portability::BackupData backup) {
    // Fixed date, version and platform. The file is sealed with kPassword, which is also what
    // preview() sends by default.
    orv_store::portability::format::BackupFile file;
    file.created_at = "2026-01-01T00:00:00.000Z";
    file.app_version = "1.0.0";
    file.app_platform = "linux";
    file.data = std::move(backup);
    auto bytes = orv_store::portability::format::render_encrypted(file, kPassword, {8192, 1, 1});
    ASSERT_TRUE(bytes) << bytes.error().display();
    ASSERT_TRUE(orv_store::portability::format::write_file(path, *bytes));
  }
  // Refers to its server by the first field and port 22, leaving the two texts between empty. The
  // secret differs from the "web secret" of seed_os_key_vault(), so a test can tell which account
  // it is looking at.
  static orv_store::portability::PortableAccount account(std::string id, std::string server, std::string user) {
    orv_store::portability::PortableAccount a;
    a.id = std::move(id);
    a.server = orv_store::portability::PortableServerRef{std::move(server), "", "", 22};
    a.username = std::move(user);
    a.secret.emplace("incoming secret");
    return a;
  }
  // Opens while the keyring is out of reach, so the vault starts locked
  // although the operating system's key alone opens it.
  void open_with_keyring_down() {
    // The store given to the API shares this state, so clearing `fail` afterwards brings the
    // keyring back for the API already running. By then others may be using it, hence the lock.
    keyring->fail = "keyring down";
    open();
    std::lock_guard lock(keyring->mutex);
    keyring->fail.reset();
  }
  void set_master() { ok("vault:setMaster", {nullptr, kMaster}); }
  Json save_account(std::string_view server, std::string_view user, std::string_view secret) {
    return ok("vault:save", {Json{{"username", user}, {"kind", "password"}, {"secret", secret}, {"serverId", server}}});
  }

  // Goes through the API object rather than a channel, with the options parsed by the same reader
  // the export child uses.
  Json export_file(const fs::path& path, const Json& options) {
    auto read = view::read_export_options(options);
    EXPECT_TRUE(read) << (read ? "" : read.error());
    auto r = api->backup_export(path, *read);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r.value_or(Json());
  }

  // Passing nullopt leaves the password argument out altogether instead of sending null. Failures
  // count against the test, so an expected refusal needs call().
  Json preview(const fs::path& path, std::optional<std::string> password = kPassword,
               std::string_view kind = "orbackup") {
    std::vector<Json> args{Json{{"kind", kind}, {"path", path.string()}}};
    if (password) args.push_back(*password);
    return ok("backup:preview", std::move(args));
  }

  // All seven sections unless told otherwise, with no action chosen for any entry.
  static Json request(std::string_view mode, Json sections = Json::array({"settings", "servers", "themes", "bookmarks",
                                                                          "knownHosts", "vault", "batchSets"})) {
    return Json{{"mode", mode}, {"sections", std::move(sections)}, {"actions", Json::object()}};
  }

  // Every data file's bytes, the themes by name; missing files absent.
  std::map<std::string, std::string> files() const {
    // A map of names to bytes, so two snapshots, say before and after an import, compare with a
    // plain ==.
    std::map<std::string, std::string> found;
    for (const char* name : orv_api::portability::kDataFiles) {
      std::error_code ec;
      // symlink_status doesn't follow links, so a link in place of a data file is left out rather
      // than read.
      if (fs::is_regular_file(fs::symlink_status(data / name, ec))) found[name] = apitest::read_file(data / name);
    }
    std::error_code ec;
    if (fs::is_directory(data / "themes", ec)) {
      for (const auto& e : fs::directory_iterator(data / "themes")) {
        found["themes/" + e.path().filename().string()] = apitest::read_file(e.path());
      }
    }
    return found;
  }

  // An event without detail adds a null, so the size still equals the number of events.
  std::vector<Json> details(std::string_view event) const {
    std::vector<Json> found;
    for (const auto& r : audit->named(event)) found.push_back(r.fields.detail.value_or(Json()));
    return found;
  }

  // Must stay ahead of the three paths below, which are initialised from it in declaration order.
  apitest::TempDir dir{"portability"};
  fs::path etc = dir.path() / "etc";
  fs::path data = dir.path() / "data";
  fs::path out = dir.path() / "out";
  std::atomic<std::chrono::steady_clock::duration> skew{std::chrono::steady_clock::duration::zero()};
  std::shared_ptr<orv_vault::fakes::MemoryBackend::Shared> keyring =
      std::make_shared<orv_vault::fakes::MemoryBackend::Shared>();
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  // Declared last and therefore destroyed first, while the clock offset, keyring, sink, audit and
  // scratch folder it uses still exist.
  std::shared_ptr<orv_api::Api> api;
};

}  // namespace porttest
