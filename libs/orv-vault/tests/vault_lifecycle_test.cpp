/*
 * Tests the vault from its first unlock through restarts, master password changes, key rotation,
 * lock-outs, failed writes and reads from another thread. A test opens vaults one after another
 * over the same data folder, so a second open acts as a restart, and a different store acts as
 * another machine. Results are read from three places: the returned status, the JSON in vault.json
 * and the queue of auto events, which is drained before the step under test. Two small classes
 * replace parts of the OS side, one to read an old key blob and one to hold an unlock halfway.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>

#include "fixtures.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/vault.hpp"

namespace {

using namespace orv_vault;
using namespace orv_vault::vault;
using fixtures::Dir;
using types::Json;
using types::VaultKind;

class Lifecycle : public testing::Test {
 protected:
  void SetUp() override {
    // One test below switches to Korean, so each test sets English again before it compares
    // messages.
    orv_i18n::set_language("en");
    // Some tests write vault.json into this folder before a vault has been opened, so it has to
    // exist from the start.
    std::filesystem::create_directories(data);
  }

  // Loads the vault before handing it out, so a vault without a master password may already be
  // unlocked when the caller gets it. Errors from loading do not show here; they appear in status.
  std::unique_ptr<Vault> open(std::shared_ptr<const os::OsSecretStore> s, bool require_master = true,
                              std::chrono::milliseconds lockout = std::chrono::seconds(60),
                              const fixtures::StepClock* clock = nullptr) {
    auto v = fixtures::make_vault(data, std::move(s), require_master, lockout, clock);
    v->load();
    return v;
  }

  std::string file_text() const { return fixtures::read(data / "vault.json"); }
  // The parse result is used without a check, so the file must exist and hold valid JSON at this
  // point.
  Json file_json() const { return *orv_core::json::parse(file_text()); }

  Dir dir;
  // Built from dir, so it must stay declared after it: members are initialized in the order of
  // declaration.
  std::filesystem::path data = dir / "data";
  std::shared_ptr<os::KeyringOsStore> store = fixtures::memory_store();
};

TEST_F(Lifecycle, FirstUnlockCreatesAnOwnerOnlyVaultFile) {
  auto v = open(store);
  auto st = v->status();
  EXPECT_FALSE(st.initialized);
  EXPECT_FALSE(st.unlocked);
  EXPECT_FALSE(st.error);
  EXPECT_EQ(st.os_backend, "secret_service");
  EXPECT_FALSE(st.os_storage_weak);

  st = *v->unlock(std::nullopt);
  EXPECT_TRUE(st.initialized && st.unlocked);
  EXPECT_FALSE(st.master_password_enabled);
  struct stat info{};
  ASSERT_EQ(::stat((data / "vault.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto file = file_json();
  EXPECT_EQ(file["osWrapped"], true);
  EXPECT_TRUE(file["master"].is_null());

  // A vault without master password is never locked; a new process opens it
  // through the store at load.
  EXPECT_TRUE(v->lock().unlocked);
  EXPECT_TRUE(open(store)->status().unlocked);
}

TEST_F(Lifecycle, WithoutAStoreTheKeyIsKeptBareAndStorageIsWeak) {
  const auto weak = fixtures::unavailable_store();
  auto v = open(weak);
  const auto st = *v->unlock(std::nullopt);
  EXPECT_EQ(st.os_backend, "unavailable");
  EXPECT_TRUE(st.os_storage_weak);
  EXPECT_EQ(file_json()["osWrapped"], false);
  // The decoded value is exactly 32 bytes long: the key itself, with nothing added by a store.
  EXPECT_EQ(orv_core::base64::decode(file_json()["wrappedKey"].get<std::string>())->size(), 32u);
  EXPECT_TRUE(open(weak)->status().unlocked);
  // With the store gone, an OS-wrapped file cannot open.
  ASSERT_TRUE(open(store)->unlock(std::nullopt));
}

TEST_F(Lifecycle, UnsupportedOrUnreadableFilesAreReportedAndNeverReplaced) {
  // Of the versions tried here, only the integer 2 gets past the version check. The text "2", 2.0
  // and true are refused, and a missing version is printed as undefined. The case with version 2
  // goes one step further and fails on the missing accounts field.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"version":1})", "Couldn't read the vault file: Unsupported vault file version (1)."},
      {R"({"version":"2"})", "Couldn't read the vault file: Unsupported vault file version (2)."},
      {R"({"version":2.5})", "Couldn't read the vault file: Unsupported vault file version (2.5)."},
      {R"({"version":2.0})", "Couldn't read the vault file: Unsupported vault file version (2.0)."},
      {R"({"version":true})", "Couldn't read the vault file: Unsupported vault file version (true)."},
      {R"({"wrappedKey":"x"})", "Couldn't read the vault file: Unsupported vault file version (undefined)."},
      {R"([2])", "Couldn't read the vault file: Unsupported vault file version (undefined)."},
      {R"({"version":2,"wrappedKey":"A","osWrapped":true})", "Couldn't read the vault file: missing field `accounts`"},
      {"{\"version\": ", "Couldn't read the vault file: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 13"},
  };
  for (const auto& c : cases) {
    fixtures::write(data / "vault.json", c.text);
    auto v = open(store);
    const auto st = v->status();
    EXPECT_FALSE(st.initialized) << c.text;
    EXPECT_EQ(st.error, c.error) << c.text;
    // Each operation answers with the error from loading instead of starting a new vault.
    // Otherwise a first unlock or save could write over a file that the program merely cannot
    // read.
    EXPECT_EQ(v->unlock(std::nullopt).error().display(), c.error);
    EXPECT_EQ(v->set_master_password(std::nullopt, "long enough").error().display(), c.error);
    EXPECT_EQ(v->save(fixtures::input("s", "u", VaultKind::Password)).error().display(), c.error);
    EXPECT_EQ(file_text(), c.text);
  }
  // A file that holds only null reports no error, unlike the array in the cases above.
  fixtures::write(data / "vault.json", "null");
  EXPECT_FALSE(open(store)->status().error);
}

TEST_F(Lifecycle, AMissingStoreKeyLeavesTheVaultLockedWithTheStoresText) {
  // Writes a file whose key is wrapped by this store. The two vaults opened below read the same
  // file through other stores.
  open(store)->unlock(std::nullopt);
  auto v = open(fixtures::memory_store());  // another machine: no wrapping key
  const auto st = v->status();
  // The vault still counts as initialized, so a key that cannot be opened is not mistaken for a
  // missing vault.
  EXPECT_TRUE(st.initialized);
  EXPECT_FALSE(st.unlocked);
  EXPECT_TRUE(st.os_key_mismatch);
  EXPECT_EQ(st.error, "The OS keyring has no vault wrapping key.");
  EXPECT_EQ(open(fixtures::unavailable_store())->status().error,
            "The OS secure storage is not available, so the vault can't be opened.");
}

TEST_F(Lifecycle, MasterPasswordRules) {
  auto v = open(store);
  EXPECT_EQ(v->set_master_password(std::nullopt, std::nullopt).error().display(),
            "The master password can't be turned off. You can only change it.");
  EXPECT_FALSE(std::filesystem::exists(data / "vault.json"));  // refused before anything else
  EXPECT_EQ(v->set_master_password(std::nullopt, "seven77").error().display(),
            "The master password must be at least 8 characters.");
  // Four emoji are 4 code points, 8 UTF-16 units and 16 UTF-8 bytes. They pass the minimum of 8,
  // so the length is not counted in code points.
  const std::string four_emoji = "\xF0\x9F\x94\x91\xF0\x9F\x94\x92\xF0\x9F\x94\x93\xF0\x9F\x94\x94";
  const auto st = v->set_master_password(std::nullopt, four_emoji);
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_TRUE(st->master_password_enabled && st->unlocked);
  EXPECT_EQ(file_json()["master"]["N"], fixtures::kFastKdf.N);

  EXPECT_EQ(v->set_master_password("wrong password", "another one").error().kind(), error::Kind::WrongPassword);
  // Once a master password exists, leaving out the current one is treated as a wrong password, not
  // as a first setting.
  EXPECT_EQ(v->set_master_password(std::nullopt, "another one").error().kind(), error::Kind::WrongPassword);
  v->lock();
  EXPECT_FALSE(v->status().unlocked);
  // The right current password also unlocks.
  EXPECT_TRUE(v->set_master_password(four_emoji, "another one")->unlocked);

  v->lock();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v->unlock("").error().kind(), error::Kind::WrongPassword);  // not counted
  }
  EXPECT_EQ(v->unlock("bad one").error().display(), "The master password is incorrect.");
  EXPECT_TRUE(v->unlock("another one"));
  // Unlock re-opens the key; a wrong password leaves an unlocked vault open.
  EXPECT_FALSE(v->unlock("bad one"));
  EXPECT_TRUE(v->status().unlocked);
}

TEST_F(Lifecycle, FirstMasterPasswordReplacesTheDataKey) {
  // Without the requirement an account can be saved first, which gives the test a secret sealed
  // under a data key that no master password protects yet.
  auto v = open(store, /*require_master=*/false);
  auto in = fixtures::input("srv", "root", VaultKind::Password);
  in.secret.emplace("pw one");
  const auto saved = *v->save(std::move(in));
  const auto before = file_json();
  v->take_auto_events();

  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  const auto after = file_json();
  EXPECT_NE(after["wrappedKey"], before["wrappedKey"]);
  // A new data key means that each sealed field must be sealed again. The stored text differs
  // while the secret read back below is the same.
  EXPECT_NE(after["accounts"][0]["secret"], before["accounts"][0]["secret"]);
  EXPECT_TRUE(after.contains("keyRotatedAt"));
  EXPECT_TRUE(after.contains("prevKey"));
  EXPECT_EQ(v->get_secret(saved.id)->password->view(), "pw one");
  // The copy made before the change held the key without master password:
  // it was made, and purged once the new key was in place.
  const auto events = v->take_auto_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<KeyRotated>(events[0]).reason, "first-set");
  EXPECT_EQ(std::get<BackupsPurged>(events[1]).files, std::vector<std::string>{"vault.pre-vr30.bak.json"});
  EXPECT_FALSE(std::filesystem::exists(data / "vault.pre-vr30.bak.json"));

  // A change keeps the data key, the sealed fields and the recovery slot.
  ASSERT_TRUE(v->create_recovery_key("correct horse"));
  // Taken after the recovery key is made, because that step changes the file too. The comparison
  // below then shows only what the password change did.
  const auto with_slot = file_json();
  ASSERT_TRUE(v->set_master_password("correct horse", "battery staple"));
  const auto changed = file_json();
  // A password change replaces the master slot alone. The accounts stay the same byte for byte,
  // which they could not if the data key had been replaced.
  EXPECT_EQ(changed["accounts"], with_slot["accounts"]);
  EXPECT_EQ(changed["recovery"], with_slot["recovery"]);
  EXPECT_NE(changed["master"], with_slot["master"]);
  EXPECT_TRUE(v->take_auto_events().empty());
  v->lock();
  ASSERT_TRUE(v->unlock("battery staple"));
  EXPECT_EQ(v->get_secret(saved.id)->password->view(), "pw one");
}

TEST_F(Lifecycle, UnprotectedCopiesTriggerOneRotationAtUnlock) {
  auto v = open(store);
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  auto in = fixtures::input("srv", "root", VaultKind::Password);
  in.secret.emplace("pw");
  const auto saved = *v->save(std::move(in));
  // A file as written before the master password existed, and one without
  // rotation history, as older versions left them.
  auto file = file_json();
  // Without these two members the file looks as if its data key had never been replaced, which is
  // the state that lets the unlock below rotate it.
  file.erase("keyRotatedAt");
  file.erase("prevKey");
  fixtures::write(data / "vault.json", orv_core::jsjson::to_js_value_string(file));
  // This copy has no master slot and so exposes its key; the next one has a filled slot. Only the
  // first may be purged.
  fixtures::write(data / "vault.pre-migration.bak.json", R"({"wrappedKey":"AAAA","master":null})");
  fixtures::write(data / "vault.v1.bak.json", R"({"wrappedKey":"AAAA","master":{"salt":"x"}})");
  // The earlier vault still holds the old content in memory, so the edited file needs a newly
  // loaded one.
  v = open(store);
  v->take_auto_events();

  const auto st = v->unlock("correct horse");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->rotated_on_unlock);
  EXPECT_NE(file_json()["wrappedKey"], file["wrappedKey"]);
  // The rotation keeps a copy of the file from before it. The purge that follows leaves that copy
  // alone and does not list it in its event.
  EXPECT_TRUE(std::filesystem::exists(data / "vault.pre-rotate.bak.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "vault.pre-migration.bak.json"));
  EXPECT_TRUE(std::filesystem::exists(data / "vault.v1.bak.json"));
  const auto events = v->take_auto_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<KeyRotated>(events[0]).reason, "v017-migration");
  EXPECT_EQ(std::get<BackupsPurged>(events[1]).files,
            std::vector<std::string>{"vault.pre-migration.bak.json"});
  EXPECT_EQ(v->get_secret(saved.id)->password->view(), "pw");

  // Once rotated, an unlock only purges new unprotected copies.
  fixtures::write(data / "vault.pre-extpm.bak.json", R"({"wrappedKey":"AAAA"})");
  v->lock();
  // The rotation above left its mark in the file, so a new unprotected copy no longer causes
  // another one.
  EXPECT_FALSE(v->unlock("correct horse")->rotated_on_unlock);
  EXPECT_FALSE(std::filesystem::exists(data / "vault.pre-extpm.bak.json"));
}

// A reader of the oldest program generation's blobs, standing in for the one
// that needs Windows.
class LegacyKey final : public legacy::LegacyDecryptor {
 public:
  explicit LegacyKey(SecretBytes key) : key_(std::move(key)) {}
  // Accepts one exact blob and returns a copy of the key given at construction. Other input gives
  // an error, so a test that passes the wrong bytes cannot succeed by accident.
  std::expected<SecretBytes, std::string> decrypt_app_payload(std::span<const std::uint8_t> blob) const override {
    if (std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()) != "v10legacy") {
      return std::unexpected(std::string("not ours"));
    }
    return key_;
  }

 private:
  SecretBytes key_;
};

TEST_F(Lifecycle, BlobsOfAnOlderFormAreSealedAgainOnceAtUnlock) {
  // The test picks the key itself, so it can check at the end that the same key was wrapped anew
  // and not replaced.
  const auto data_key = crypto::random_key();
  const std::string_view legacy_blob = "v10legacy";
  // Written by hand with the old blob as wrappedKey and no master slot, so the store alone is
  // enough to open it.
  fixtures::write(data / "vault.json",
                  R"({"version":2,"wrappedKey":")" +
                      orv_core::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(legacy_blob.data()),
                                               legacy_blob.size())) +
                      R"(","osWrapped":true,"master":null,"accounts":[]})");
  const auto before = file_text();
  const auto migrating = std::make_shared<os::MigratingOsStore>(store, std::make_shared<LegacyKey>(data_key));
  // No unlock call follows. With no master password the load opens the key and also rewrites the
  // file.
  auto v = open(migrating);
  ASSERT_TRUE(v->status().unlocked) << v->status().error.value_or("");
  // The copy equals the old file exactly, so it was made before the rewrite.
  EXPECT_EQ(fixtures::read(data / "vault.pre-migration.bak.json"), before);
  const auto blob = orv_core::base64::decode(file_json()["wrappedKey"].get<std::string>());
  EXPECT_TRUE(os::is_ors1(blob->span()));
  // Read through the plain store, without the legacy reader, which shows that the new blob no
  // longer depends on it.
  EXPECT_EQ(store->decrypt(blob->span())->view(), data_key.view());
  // The rewritten file opens without the legacy reader.
  EXPECT_TRUE(open(store)->status().unlocked);
}

TEST_F(Lifecycle, MasterCheckLocksOutAfterFiveWrongPasswords) {
  fixtures::StepClock clock;
  // The clock moves only when the test advances it, so the 300 ms lock-out can be checked to the
  // millisecond without sleeping.
  auto v = open(store, true, std::chrono::milliseconds(300), &clock);
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  auto in = fixtures::input("srv", "root", VaultKind::Password);
  in.secret.emplace("pw");
  const auto id = v->save(std::move(in))->id;

  // Three wrong tries, then a right one. If that did not reset the count, the next loop would
  // reach five at its second try and its third would already answer LockedOut.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v->reveal(id, "nope").error().kind(), error::Kind::WrongPassword);
  EXPECT_EQ(v->reveal(id, "correct horse")->view(), "pw");  // resets the count
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v->reveal(id, "nope").error().kind(), error::Kind::WrongPassword);
  // The fifth wrong try still answered WrongPassword; the lock shows from the next call on, and
  // the right password is refused as well.
  const auto out = v->reveal(id, "correct horse");
  ASSERT_EQ(out.error().kind(), error::Kind::LockedOut);
  // 300 ms are rounded up to 1 second, so the message never asks for a wait of 0 seconds here.
  EXPECT_EQ(out.error().seconds(), 1u);
  EXPECT_EQ(out.error().display(),
            "The master password was entered incorrectly too many times. Try again in 1 second.");
  // The lock-out is checked before the account is looked up and before the empty password is
  // judged.
  EXPECT_EQ(v->reveal("no such id", "").error().kind(), error::Kind::LockedOut);
  // Unlock is not the master check: it is not locked out.
  EXPECT_TRUE(v->unlock("correct horse"));

  // At 299 of 300 ms the check is still locked, and at exactly 300 it opens. The calls refused in
  // between did not extend the wait.
  clock.advance(std::chrono::milliseconds(299));
  EXPECT_EQ(v->reveal(id, "correct horse").error().kind(), error::Kind::LockedOut);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(v->reveal(id, "correct horse")->view(), "pw");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v->reveal(id, "nope").error().kind(), error::Kind::WrongPassword);
  EXPECT_EQ(v->reveal(id, "correct horse")->view(), "pw");  // the count restarted at 0
}

TEST_F(Lifecycle, LockOutsShowTheirSecondsRoundedUp) {
  auto v = open(store);
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  // Rotation goes through the same master check as reveal, so five wrong passwords here lock it
  // too.
  for (int i = 0; i < 5; ++i) (void)v->rotate_data_key("nope");
  const auto out = v->rotate_data_key("correct horse");
  ASSERT_EQ(out.error().kind(), error::Kind::LockedOut);
  // Real time may pass between the fifth failure and this call. With 58.5 seconds left the rounded
  // value is 59, so both 59 and 60 are accepted.
  EXPECT_GE(out.error().seconds(), 59u);
  EXPECT_LE(out.error().seconds(), 60u);
  // The error was made while English was set, yet its text comes out in Korean: display builds the
  // message when it is called.
  orv_i18n::set_language("ko");
  EXPECT_EQ(out.error().display(), "마스터 비밀번호를 여러 번 틀렸습니다. " + std::to_string(out.error().seconds()) +
                                       "초 뒤에 다시 시도하세요.");
}

// Every operation that writes the vault file leaves file and memory as they
// were when the write fails.
TEST_F(Lifecycle, FailedWritesChangeNeitherFileNorMemory) {
  auto v = open(store);
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  auto pw = fixtures::input("srv", "root", VaultKind::Password);
  pw.secret.emplace("pw");
  const auto id = v->save(std::move(pw))->id;
  ASSERT_TRUE(v->create_recovery_key("correct horse"));
  // Becomes the second entry of the list, which the unlink_external case below picks by its index.
  ASSERT_TRUE(v->link_external(NewAccount{"srv2", "ext"}, R"({"profileId":"p","itemId":"i"})", true));
  v->take_auto_events();

  // Collects what a caller can see in memory as one text. Reading a real secret is part of it, so
  // a data key that was swapped in memory but not on disk would show up as well.
  const auto snapshot = [&] {
    std::string s = orv_core::jsjson::to_js_compact(v->status().to_json());
    for (const auto& a : v->list()) s += orv_core::jsjson::to_js_compact(a.to_json());
    s += v->get_secret(id)->password->view();
    return s;
  };
  const std::string file_before = file_text();
  const std::string memory_before = snapshot();

  using Op = std::function<bool()>;
  // The cases that take the master password pass the right one. Wrong ones would be refused before
  // the write, and five of them would lock the check for the cases after them.
  const std::vector<std::pair<std::string, Op>> ops = {
      {"save", [&] {
         auto in = fixtures::input("srv", "other", VaultKind::Password);
         in.secret.emplace("x");
         return v->save(std::move(in)).has_value();
       }},
      {"set_secret", [&] { return v->set_secret(id, "new").has_value(); }},
      {"clear_secret", [&] { return v->clear_secret(id).has_value(); }},
      {"remove", [&] { return v->remove({id}).has_value(); }},
      {"remove_for_server", [&] { return v->remove_for_server("srv").has_value(); }},
      {"set_key_meta", [&] { return v->set_key_meta(id, Json::object()).has_value(); }},
      {"set_master_password", [&] { return v->set_master_password("correct horse", "other pass").has_value(); }},
      {"create_recovery_key", [&] { return v->create_recovery_key("correct horse").has_value(); }},
      {"remove_recovery_key", [&] { return v->remove_recovery_key("correct horse").has_value(); }},
      {"drop_recovery_slot", [&] { return v->drop_recovery_slot().has_value(); }},
      {"rotate_data_key", [&] { return v->rotate_data_key("correct horse").has_value(); }},
      {"link_external", [&] {
         return v->link_external(ExistingAccount{id}, R"({"profileId":"p","itemId":"i"})", false).has_value();
       }},
      {"unlink_external", [&] { return v->unlink_external(v->list()[1].id).has_value(); }},
      {"reset", [&] { return v->reset().has_value(); }},
  };
  // The cases run in turn on one vault and are compared with the same first snapshot, so a change
  // left by one is reported under its own name.
  for (const auto& [name, op] : ops) {
    {
      // The inner scope ends the broken state before the file is read back for the comparison.
      fixtures::BrokenFolder broken(data);
      EXPECT_FALSE(op()) << name;
      v->touch_used(id);  // fails silently
    }
    EXPECT_EQ(file_text(), file_before) << name;
    EXPECT_EQ(snapshot(), memory_before) << name;
  }
  // A rotation or purge that was not stored must not be announced either.
  EXPECT_TRUE(v->take_auto_events().empty());
}

// Makes the store's decrypt wait until released, to hold an operation inside
// its slow part.
class GateStore final : public os::OsSecretStore {
 public:
  explicit GateStore(std::shared_ptr<const os::OsSecretStore> inner) : inner_(std::move(inner)) {}
  bool is_available() const override { return inner_->is_available(); }
  std::string backend() const override { return inner_->backend(); }
  std::expected<os::Bytes, os::OsStoreError> encrypt(std::span<const std::uint8_t> p) const override {
    return inner_->encrypt(p);
  }
  // While the gate is closed, a call reports that it has arrived and then sleeps until open. The
  // wait releases the mutex; without that, open and wait_entered could never get in.
  std::expected<SecretBytes, os::OsStoreError> decrypt(std::span<const std::uint8_t> blob) const override {
    std::unique_lock lock(mutex_);
    if (closed_) {
      // Set under the mutex and tested as a condition by wait_entered, so the signal is not lost
      // when decrypt arrives before the test starts to wait.
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !closed_; });
    }
    return inner_->decrypt(blob);
  }
  // Affects only decrypt calls that start later, so a test can set up its vault first and close
  // the gate just before the step it wants to hold.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void open() {
    const std::lock_guard lock(mutex_);
    closed_ = false;
    // The test and the held decrypt wait on the same condition variable for different reasons, so
    // waking just one could pick the wrong one.
    changed_.notify_all();
  }

 private:
  std::shared_ptr<const os::OsSecretStore> inner_;
  // The state is mutable because decrypt is const in the store interface but has to lock and
  // record its arrival.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool closed_ = false;
  // Nothing sets this back to false, so wait_entered is meaningful only for the first call that is
  // held.
  mutable bool entered_ = false;
};

TEST_F(Lifecycle, ReadersDoNotWaitForAnUnlockInProgress) {
  const auto gate = std::make_shared<GateStore>(store);
  auto v = open(gate);
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  auto in = fixtures::input("srv", "root", VaultKind::Password);
  in.secret.emplace("pw");
  const auto id = v->save(std::move(in))->id;

  // Closed only now, as the setup above may need the store too and would otherwise wait forever.
  gate->close();
  auto unlocking = std::async(std::launch::async, [&] { return v->unlock("correct horse").has_value(); });
  // From here on the unlock is known to be inside decrypt, so the reads below really run during it
  // and not before it.
  gate->wait_entered();
  // The vault was never locked after its setup, so it stays unlocked and its secrets stay readable
  // while the key is opened again. A reader that waited for the unlock would hang the test here.
  EXPECT_TRUE(v->status().unlocked);
  EXPECT_EQ(v->list().size(), 1u);
  EXPECT_TRUE(v->find_for("srv", "root"));
  EXPECT_EQ(v->get_secret(id)->password->view(), "pw");
  EXPECT_TRUE(v->seal_aux("aad", {}));
  // A wait of zero only asks for the state. The unlock must still be running, or the reads above
  // would prove nothing.
  EXPECT_EQ(unlocking.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before get, which would otherwise wait for an unlock that cannot finish.
  gate->open();
  EXPECT_TRUE(unlocking.get());
}

TEST_F(Lifecycle, UnlockAtTheRealCostsAndReadersMeanwhile) {
  VaultOptions o;
  o.path = data / "vault.json";
  o.store = store;
  // Built by hand instead of through open, so that the vault uses its default costs and not the
  // cheap ones of the fixtures.
  auto v = std::make_unique<Vault>(std::move(o));  // N 131072, r 8, p 1
  v->load();
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  // The salt differs from run to run, so it is copied from the file itself and only the three
  // costs are really compared.
  EXPECT_EQ(file_json()["master"], Json({{"salt", file_json()["master"]["salt"]}, {"N", 131072}, {"r", 8}, {"p", 1}}));
  v->lock();

  // Used once on this thread and once on another, so both times measure the same work. The second
  // run finds the vault already unlocked but still derives the key again.
  const auto timed_unlock = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(v->unlock("correct horse"));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  const auto alone = timed_unlock();
  auto unlocking = std::async(std::launch::async, timed_unlock);
  int reads = 0;
  // Each pass waits at most 1 ms for the unlock and then reads once. Had status or list waited for
  // the derivation, a single pass would last until its end and the count would stay near one.
  while (unlocking.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    (void)v->status();
    (void)v->list();
    ++reads;
  }
  const auto with_readers = unlocking.get();
  EXPECT_GT(reads, 10) << "status and list waited for the derivation";
  std::cout << "[ timing   ] unlock with N=131072 r=8 p=1: " << alone.count() << " ms alone, "
            << with_readers.count() << " ms with " << reads << " status and list reads meanwhile\n";
  RecordProperty("unlock_ms", static_cast<int>(alone.count()));
}

}  // namespace
