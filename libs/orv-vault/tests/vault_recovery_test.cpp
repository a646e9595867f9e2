/*
 * Checks the recovery key, a code that opens the vault and sets a new master password when the old
 * one is lost. Creating one writes a slot to vault.json; a successful recover leaves the vault
 * open, replaces the code and normally the data key too, and keeps the old key under prevKey.
 * Wrong codes are counted apart from wrong master passwords, each with its own lock-out. The tests
 * look at both the returned status and the file on disk, and move a clock by hand to get past a
 * lock-out.
 */
#include <gtest/gtest.h>


#include "fixtures.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/recovery.hpp"
#include "orv_vault/vault.hpp"

namespace {

using namespace orv_vault;
using namespace orv_vault::vault;
using types::Json;
using types::VaultKind;

// Starts each test with an open vault that holds one password account, whose secret "pw" serves as
// proof that the data survived a recovery.
class RecoveryKeys : public testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    // The 300 ms is the lock-out time, measured on the clock passed here, so the tests need not
    // wait.
    v = fixtures::make_vault(dir.path(), store, true, std::chrono::milliseconds(300), &clock);
    v->load();
    ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
    auto in = fixtures::input("srv", "root", VaultKind::Password);
    in.secret.emplace("pw");
    id = v->save(std::move(in))->id;
  }

  // Reads from disk on each call, so that a test sees what was written and not what the vault
  // holds in memory.
  Json file() const { return *orv_core::json::parse(fixtures::read(dir / "vault.json")); }

  fixtures::Dir dir;
  // The vault keeps a pointer to this clock, so it must be declared first and thereby destroyed
  // last.
  fixtures::StepClock clock;
  std::shared_ptr<os::KeyringOsStore> store = fixtures::memory_store();
  std::unique_ptr<Vault> v;
  std::string id;
};

TEST_F(RecoveryKeys, ACodeRecoversTheVaultAndIsReplaced) {
  const auto code = v->create_recovery_key("correct horse");
  ASSERT_TRUE(code) << code.error().display();
  const auto slot = file()["recovery"];
  EXPECT_EQ(slot["N"], fixtures::kFastKdf.N);  // below the cap
  EXPECT_EQ(slot["r"], 8);
  EXPECT_EQ(slot["p"], 1);
  // The slot names its code by the five characters after the five-character prefix, which lets a
  // user tell which code belongs to the vault.
  EXPECT_EQ(slot["id"], std::string(code->view().substr(5, 5)));
  EXPECT_EQ(v->status().recovery->id, slot["id"]);

  v->lock();
  // Typed in lower case, with spaces and en dashes, without the prefix.
  std::string typed;
  // Each hyphen becomes a space, an en dash and a space, and letters become lower case. The code
  // must be brought back to its normal form before it is checked.
  for (char c : code->view().substr(5)) {
    typed += c == '-' ? std::string(" \xE2\x80\x93 ") : std::string(1, static_cast<char>(std::tolower(c)));
  }
  const auto recovered = v->recover(typed, "new master pw");
  ASSERT_TRUE(recovered) << recovered.error().display();
  EXPECT_TRUE(recovered->status.unlocked);
  EXPECT_NE(recovered->code.view(), code->view());
  EXPECT_EQ(recovered->status.recovery->id, std::string(recovered->code.view().substr(5, 5)));
  // No unlock in between: recover itself leaves the vault open.
  EXPECT_EQ(v->get_secret(id)->password->view(), "pw");
  EXPECT_TRUE(file().contains("prevKey"));  // re-keyed

  v->lock();
  EXPECT_EQ(v->unlock("correct horse").error().kind(), error::Kind::WrongPassword);
  EXPECT_TRUE(v->unlock("new master pw"));
  // The used code fails as a mismatch, since the vault has a slot again, but one made for the new
  // code.
  EXPECT_EQ(v->recover(code->view(), "another password").error().kind(), error::Kind::RecoveryMismatch);
  EXPECT_TRUE(v->recover(recovered->code.view(), "another password"));
}

TEST_F(RecoveryKeys, SlotCostsAreCappedAt16384) {
  fixtures::Dir other;
  // Built from options directly because this test needs a KDF cost of its own.
  VaultOptions o;
  o.path = other / "vault.json";
  o.store = store;
  o.kdf = KdfCost{32768, 1, 1};
  Vault costly(std::move(o));
  costly.load();
  ASSERT_TRUE(costly.set_master_password(std::nullopt, "correct horse"));
  ASSERT_TRUE(costly.create_recovery_key("correct horse"));
  const auto f = *orv_core::json::parse(fixtures::read(other / "vault.json"));
  EXPECT_EQ(f["master"]["N"], 32768);
  // The slot takes the smaller of the vault's N and the cap: min(32768, 16384) = 16384. Its r is 8
  // even though the vault was given 1.
  EXPECT_EQ(f["recovery"]["N"], 16384);
  EXPECT_EQ(f["recovery"]["r"], 8);
}

TEST_F(RecoveryKeys, FormatAndLengthErrorsAreNotCounted) {
  const auto code = *v->create_recovery_key("correct horse");
  std::string with_u(code.view());
  // Index 6 is the second character after the prefix. A U there makes the code malformed, so it is
  // turned down for its format and never counts as a mismatch.
  with_u[6] = 'U';
  // Twelve failed calls in all, well above the five mismatches that cause a lock-out.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v->recover(with_u, "new master pw").error().display(),
              "The recovery key format is not valid. Check it for typos.");
    // The text is exactly seven characters long, one too few. The right code comes with it and
    // must not be used up, as the last call needs it.
    EXPECT_EQ(v->recover(code.view(), "7 chars").error().display(),
              "The master password must be at least 8 characters.");
  }
  // Four emoji: 4 code points, 8 UTF-16 units, 16 bytes. It passes the minimum of eight, so the
  // length is not counted in code points.
  const std::string emoji4 = "\xF0\x9F\x94\x91\xF0\x9F\x94\x92\xF0\x9F\x94\x93\xF0\x9F\x94\x94";
  EXPECT_TRUE(v->recover(code.view(), emoji4));
}

TEST_F(RecoveryKeys, FiveMismatchesLockRecoveryOutButNotTheMasterPassword) {
  const auto code = *v->create_recovery_key("correct horse");
  // A well-formed code from elsewhere, which gets past the format check and so is counted.
  const auto foreign = recovery::generate().code;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(v->recover(foreign.view(), "new master pw").error().display(),
              "The recovery key does not match this vault.");
  }
  // The sixth try has the right code and is still refused, so the lock-out is checked before the
  // code.
  const auto out = v->recover(code.view(), "new master pw");
  ASSERT_EQ(out.error().kind(), error::Kind::LockedOut);
  // 300 ms is reported as one second: the rest is rounded up, not down to zero.
  EXPECT_EQ(out.error().seconds(), 1u);
  EXPECT_EQ(v->reveal(id, "correct horse")->view(), "pw");  // the master check is not locked

  for (int i = 0; i < 5; ++i) (void)v->reveal(id, "nope");
  // Exactly the lock-out time, which is enough for recovery to be allowed again.
  clock.advance(std::chrono::milliseconds(300));
  // After the lock-out the right code works, and clears the master lock-out too.
  for (int i = 0; i < 5; ++i) (void)v->reveal(id, "nope");
  // Proves that the master check is locked at this point; otherwise the reveal after the recovery
  // would show nothing.
  ASSERT_EQ(v->reveal(id, "correct horse").error().kind(), error::Kind::LockedOut);
  ASSERT_TRUE(v->recover(code.view(), "new master pw"));
  EXPECT_EQ(v->reveal(id, "new master pw")->view(), "pw");
}

TEST_F(RecoveryKeys, CreationAndRemovalRules) {
  fixtures::Dir other;
  auto none = fixtures::make_vault(other.path(), fixtures::memory_store());
  none->load();
  EXPECT_EQ(none->create_recovery_key("x").error().display(), "There is no vault.");
  EXPECT_EQ(none->remove_recovery_key("x").error().display(), "There is no vault.");
  EXPECT_EQ(none->recover(recovery::generate().code.view(), "new master pw").error().display(),
            "This vault has no recovery key.");
  // Unlocking without a password creates a vault that has no master password. The error changes
  // from "There is no vault." to MasterRequired, and the refused call must not touch the file.
  ASSERT_TRUE(none->unlock(std::nullopt));
  const auto before = fixtures::read(other / "vault.json");
  EXPECT_EQ(none->create_recovery_key("x").error().kind(), error::Kind::MasterRequired);
  EXPECT_EQ(fixtures::read(other / "vault.json"), before);
  // False means there was no slot to drop, which is not an error.
  EXPECT_FALSE(*none->drop_recovery_slot());

  EXPECT_EQ(v->create_recovery_key("nope").error().kind(), error::Kind::WrongPassword);
  const auto first = *v->create_recovery_key("correct horse");
  const auto second = *v->create_recovery_key("correct horse");  // replaces the first
  EXPECT_EQ(v->recover(first.view(), "new master pw").error().kind(), error::Kind::RecoveryMismatch);
  EXPECT_FALSE(v->remove_recovery_key("correct horse")->recovery);
  EXPECT_FALSE(v->remove_recovery_key("correct horse")->recovery);  // none: fine
  // The code was valid until the removal. With no slot left the answer is RecoveryMissing, not a
  // mismatch.
  EXPECT_EQ(v->recover(second.view(), "new master pw").error().kind(), error::Kind::RecoveryMissing);

  ASSERT_TRUE(v->create_recovery_key("correct horse"));
  v->lock();
  // Dropping the slot asks for no password, so an open vault is the condition instead.
  EXPECT_EQ(v->drop_recovery_slot().error().kind(), error::Kind::Locked);
  ASSERT_TRUE(v->unlock("correct horse"));
  EXPECT_TRUE(*v->drop_recovery_slot());
  EXPECT_FALSE(file().contains("recovery"));
}

TEST_F(RecoveryKeys, ADamagedSecretSkipsTheRekeyButNotTheRecovery) {
  const auto code = *v->create_recovery_key("correct horse");
  auto f = file();
  // Adds a field that cannot be opened next to the intact secret. Re-keying has to open every
  // field, so this one is enough to prevent it.
  f["accounts"][0]["loginPassword"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const auto old_wrapped = f["wrappedKey"];
  fixtures::write(dir / "vault.json", f.dump());
  v->load();
  const auto recovered = v->recover(code.view(), "new master pw");
  ASSERT_TRUE(recovered) << recovered.error().display();
  const auto after = file();
  EXPECT_EQ(after["accounts"][0]["secret"], f["accounts"][0]["secret"]);  // not re-sealed
  // The data key stays, but it is now wrapped under the new master password, so only the wrapping
  // changes.
  EXPECT_NE(after["wrappedKey"], old_wrapped);
  EXPECT_EQ(v->reveal(id, "new master pw")->view(), "pw");
  EXPECT_TRUE(v->recover(recovered->code.view(), "third master pw"));
}

TEST_F(RecoveryKeys, RecoveryPurgesCopiesThatHoldTheOldKey) {
  const auto code = *v->create_recovery_key("correct horse");
  // Three copies with different content; the last holds no key at all and is purged just the same.
  fixtures::write(dir / "vault.pre-extpm.bak.json", R"({"wrappedKey":"AAAA"})");
  fixtures::write(dir / "vault.v1.bak.json", R"({"wrappedKey":"AAAA","master":{},"recovery":{"id":"x"}})");
  fixtures::write(dir / "vault.pre-rotate.bak.json", "{}");
  // Empties the queue, so that the two events counted below come from the recovery alone.
  v->take_auto_events();
  ASSERT_TRUE(v->recover(code.view(), "new master pw"));
  const auto events = v->take_auto_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<BackupsPurged>(events[0]).files, std::vector<std::string>{"vault.pre-extpm.bak.json"});
  EXPECT_EQ(std::get<BackupsPurged>(events[1]).files,
            (std::vector<std::string>{"vault.v1.bak.json", "vault.pre-rotate.bak.json"}));
}

}  // namespace
