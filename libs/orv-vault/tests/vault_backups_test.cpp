/*
 * Tests which files next to vault.json count as backup copies, which of them the vault deletes and
 * when, and how a copy is made. Each test starts from a loaded vault in its own folder with an
 * in-memory store. It plants files by name and content, runs a vault operation, then compares the
 * returned lists and the folder itself. Some deletions are reported as events that stay queued
 * until take_auto_events drains them, so a test drains the queue before the step it measures.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/migration.hpp"
#include "orv_vault/vault.hpp"

namespace {

using namespace orv_vault;
using namespace orv_vault::vault;
using types::VaultKind;

class Backups : public testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    v = fixtures::make_vault(dir.path(), fixtures::memory_store());
    v->load();
  }
  void put(std::string_view name, std::string_view text) { fixtures::write(dir / name, std::string(text)); }
  bool has(std::string_view name) const { return std::filesystem::exists(dir / name); }

  // Declared before v, so it is destroyed after the vault that uses the folder.
  fixtures::Dir dir;
  std::unique_ptr<Vault> v;
};

TEST_F(Backups, ClassesAndPurges) {
  // The content decides the class. The first two have a text wrappedKey and a master slot that is
  // missing or null, so they count as unprotected. A numeric wrappedKey, a filled master slot and
  // text that is not JSON each keep a file off that list.
  put("vault.pre-vr30.bak.json", R"({"wrappedKey":"AAAA"})");
  put("vault.pre-migration.bak.json", R"({"wrappedKey":"AAAA","master":null,"recovery":null})");
  put("vault.pre-extpm.bak.json", R"({"wrappedKey":7})");
  put("vault.v1.bak.json", R"({"wrappedKey":"AAAA","master":{"salt":"x"},"recovery":{"id":"R"}})");
  put("vault.pre-rotate.bak.json", "not json");
  std::filesystem::create_directory(dir / "vault.pre-vr30.bak.json.d");

  EXPECT_EQ(v->existing_backups(),
            (std::vector<std::string>{"vault.pre-vr30.bak.json", "vault.pre-migration.bak.json",
                                      "vault.pre-extpm.bak.json", "vault.v1.bak.json", "vault.pre-rotate.bak.json"}));
  EXPECT_EQ(v->unprotected_backups(),
            (std::vector<std::string>{"vault.pre-vr30.bak.json", "vault.pre-migration.bak.json"}));
  // A missing name is skipped, and the repeated name finds its file already gone, so three names
  // give one entry.
  EXPECT_EQ(v->purge_files({"vault.pre-vr30.bak.json", "missing.json", "vault.pre-vr30.bak.json"}),
            std::vector<std::string>{"vault.pre-vr30.bak.json"});

  // A folder under a backup's name is no backup and survives a reset.
  std::filesystem::remove(dir / "vault.pre-vr30.bak.json.d");
  std::filesystem::create_directory(dir / "vault.pre-vr30.bak.json");
  EXPECT_EQ(v->existing_backups().front(), "vault.pre-migration.bak.json");
  // Creates vault.json for the reset to delete. The unprotected copy outlives this unlock, as the
  // reset below still lists it.
  ASSERT_TRUE(v->unlock(std::nullopt));
  v->take_auto_events();
  const auto reset = v->reset();
  ASSERT_TRUE(reset);
  // Reset takes the four remaining copies, also the protected one and the one that is not JSON.
  EXPECT_EQ(reset->deleted_backups,
            (std::vector<std::string>{"vault.pre-migration.bak.json", "vault.pre-extpm.bak.json",
                                      "vault.v1.bak.json", "vault.pre-rotate.bak.json"}));
  EXPECT_FALSE(reset->status.initialized);
  EXPECT_FALSE(reset->status.unlocked);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "vault.pre-vr30.bak.json"));
  EXPECT_FALSE(has("vault.json"));
  EXPECT_TRUE(v->take_auto_events().empty());
}

TEST_F(Backups, StalePurgeTakesRecoveryCopiesAndAlwaysThePreRotationCopy) {
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  // Goes for its content, a filled recovery slot. The copy with a null slot stays, and the
  // pre-rotate copy goes although it has no recovery member at all.
  put("vault.pre-extpm.bak.json", R"({"recovery":{"id":"R"}})");
  put("vault.pre-migration.bak.json", R"({"recovery":null})");
  put("vault.pre-rotate.bak.json", R"({"master":{}})");
  v->take_auto_events();
  ASSERT_TRUE(v->create_recovery_key("correct horse"));
  EXPECT_FALSE(has("vault.pre-extpm.bak.json"));
  EXPECT_FALSE(has("vault.pre-rotate.bak.json"));
  EXPECT_TRUE(has("vault.pre-migration.bak.json"));
  const auto events = v->take_auto_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<BackupsPurged>(events[0]).files,
            (std::vector<std::string>{"vault.pre-extpm.bak.json", "vault.pre-rotate.bak.json"}));
  // Nothing deleted: no event.
  ASSERT_TRUE(v->remove_recovery_key("correct horse"));
  EXPECT_TRUE(v->take_auto_events().empty());
}

TEST_F(Backups, ResetPreviewCountsWhatWouldGo) {
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  auto pw = fixtures::input("a", "root", VaultKind::Password);
  pw.secret.emplace("x");
  ASSERT_TRUE(v->save(std::move(pw)));
  ASSERT_TRUE(v->save(fixtures::input("a", "nosecret", VaultKind::Password)));
  auto key = fixtures::input("a", "deploy", VaultKind::Key);
  key.key_path = "/k";
  key.secret.emplace("phrase");
  ASSERT_TRUE(v->save(std::move(key)));
  const std::string ref = R"({"profileId":"p","itemId":"i"})";
  ASSERT_TRUE(v->link_external(NewAccount{"s1", "x"}, ref, true));
  ASSERT_TRUE(v->link_external(NewAccount{"s1", "y"}, ref, true));
  ASSERT_TRUE(v->link_external(NewAccount{"", "z"}, ref, true));
  const auto p = v->reset_preview();
  // Three saved plus three linked accounts. Only the password account with a secret counts under
  // passwords; the key's passphrase does not. The two links on s1 give one server name and the
  // blank server gives none.
  EXPECT_EQ(p.accounts, 6u);
  EXPECT_EQ(p.passwords, 1u);
  EXPECT_EQ(p.keys, 1u);
  EXPECT_EQ(p.external, 3u);
  EXPECT_EQ(p.external_servers, std::vector<std::string>{"s1"});
  EXPECT_EQ(p.backups, std::vector<std::string>{"vault.pre-extpm.bak.json"});

  const auto reset = v->reset();
  ASSERT_TRUE(reset);
  EXPECT_EQ(v->reset_preview().accounts, 0u);
  // The next unlock makes a new vault with a new key.
  EXPECT_TRUE(v->unlock(std::nullopt)->unlocked);
  EXPECT_TRUE(v->list().empty());
}

TEST_F(Backups, AResetThatCannotDeleteTheFileChangesNothing) {
  ASSERT_TRUE(v->unlock(std::nullopt));
  put("vault.v1.bak.json", "{}");
  const auto text = fixtures::read(dir / "vault.json");
  // A non-empty folder where the file should be cannot be unlinked.
  std::filesystem::rename(dir / "vault.json", dir / "moved.json");
  std::filesystem::create_directories(dir / "vault.json" / "inner");
  const auto failed = v->reset();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), error::Kind::Io);
  // The copy survives a failed reset, so the vault file has to go before the backups do.
  EXPECT_TRUE(has("vault.v1.bak.json"));
  EXPECT_TRUE(v->status().unlocked);
  std::filesystem::remove_all(dir / "vault.json");
  std::filesystem::rename(dir / "moved.json", dir / "vault.json");

  std::filesystem::remove(dir / "vault.json");
  const auto no_file = v->reset();  // a missing file is fine
  ASSERT_TRUE(no_file);
  EXPECT_EQ(no_file->deleted_backups, std::vector<std::string>{"vault.v1.bak.json"});
}

TEST_F(Backups, BackupOnceCopiesOnceWithOwnerOnlyMode) {
  const auto source = dir / "vault.json";
  const auto backup = dir / "copy.json";
  ASSERT_TRUE(migration::backup_once(source, backup));  // no source: nothing
  EXPECT_FALSE(has("copy.json"));
  // With the mask cleared, the process takes no mode bits away, so 0600 has to come from
  // backup_once itself.
  const auto old_mask = ::umask(0);
  put("vault.json", "first");
  ASSERT_TRUE(migration::backup_once(source, backup));
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  put("vault.json", "second");
  ASSERT_TRUE(migration::backup_once(source, backup));
  EXPECT_EQ(fixtures::read(backup), "first");  // never replaced
  // The parent of this path is a regular file, so the copy cannot be created there.
  const auto under_file = migration::backup_once(source, dir / "vault.json" / "x.json");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind, orv_core::jsonio::Kind::Os);
}

TEST_F(Backups, SiblingPaths) {
  EXPECT_EQ(v->sibling_path("vault-ai.json"), dir / "vault-ai.json");
  VaultOptions o;
  // A bare file name has no parent folder. The sibling must then be a bare name too, not a path
  // from the root.
  o.path = "vault.json";
  o.store = fixtures::memory_store();
  EXPECT_EQ(Vault(std::move(o)).sibling_path("vault-ai.json"), std::filesystem::path("vault-ai.json"));
}

}  // namespace
