/*
 * Checks the change of the data key, under which the account fields and the auxiliary texts are
 * sealed. A rotation opens each field with the old key, seals it under a new one and wraps that
 * key again; one field that won't open cancels it all. Auxiliary texts are kept by the caller and
 * not re-sealed, so the replaced keys stay in prevKey and open them until finish_rotation drops
 * the list. The last test calls rotate_file directly to look at the wrapping and the key list.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/vault.hpp"

namespace {

using namespace orv_vault;
using namespace orv_vault::vault;
using types::Json;
using types::VaultKind;

// A view, not a copy: the text must outlive the span. The callers here pass string literals.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Rotation : public testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    v = fixtures::make_vault(dir.path(), store);
    v->load();
    ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
    // Clears any previous key left over from the setup, so that a prevKey seen later stems from
    // the test's own rotation.
    ASSERT_TRUE(v->finish_rotation());
  }

  Json file() const { return *orv_core::json::parse(fixtures::read(dir / "vault.json")); }

  fixtures::Dir dir;
  std::shared_ptr<os::KeyringOsStore> store = fixtures::memory_store();
  std::unique_ptr<Vault> v;
};

TEST_F(Rotation, EverySealedFieldIsSealedAgainUnderTheNewKey) {
  auto in = fixtures::input("srv", "deploy", VaultKind::Key);
  in.private_key.emplace("KEY");
  in.secret.emplace("phrase");
  in.login_password.emplace("otp");
  const auto key = *v->save(std::move(in));
  ASSERT_TRUE(v->set_certificate(key.id, "cert", std::nullopt));
  const auto linked = *v->link_external(NewAccount{"srv", "ext"}, R"({"profileId":"p","itemId":"i"})", true);
  // An account from the older format, sealed under its former id.
  auto f = file();
  // The second account is the linked one. It gets a new reference below, before the rotation,
  // which would be canceled by a field that can't be opened.
  f["accounts"][1]["aad"] = "old-id";
  const auto dk = crypto::random_key();
  (void)dk;
  fixtures::write(dir / "vault.json", f.dump());
  v->load();
  ASSERT_TRUE(v->unlock("correct horse"));
  ASSERT_TRUE(v->link_external(ExistingAccount{linked.id}, R"({"profileId":"p","itemId":"j"})", true));
  // Gives the rotation a slot to remove. The second rotation further down finds none and reports
  // false.
  ASSERT_TRUE(v->create_recovery_key("correct horse"));
  const auto before = file();

  const auto rotated = v->rotate_data_key("correct horse");
  ASSERT_TRUE(rotated) << rotated.error().display();
  EXPECT_TRUE(rotated->recovery_removed);
  EXPECT_FALSE(rotated->status.recovery);
  const auto after = file();
  EXPECT_NE(after["wrappedKey"], before["wrappedKey"]);
  EXPECT_TRUE(after.contains("prevKey"));
  EXPECT_TRUE(after.contains("keyRotatedAt"));
  EXPECT_FALSE(after.contains("recovery"));
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& a = after["accounts"][i];
    const auto& b = before["accounts"][i];
    // Rotation is not an edit: ids and times stay, only the sealed texts change.
    EXPECT_EQ(a["id"], b["id"]);
    EXPECT_EQ(a["createdAt"], b["createdAt"]);
    EXPECT_EQ(a["updatedAt"], b["updatedAt"]);
    // The first account has the first four fields and the second has external, so together they
    // cover each one. Comparing presence first catches a field that was lost or added.
    for (const char* field : {"secret", "privateKey", "certificate", "loginPassword", "external"}) {
      EXPECT_EQ(a.contains(field), b.contains(field)) << field;
      if (b.contains(field)) {
        EXPECT_NE(a[field], b[field]) << field;
      }
    }
  }
  const auto secret = *v->get_secret(key.id);
  EXPECT_EQ(secret.private_key->view(), "KEY");
  EXPECT_EQ(secret.passphrase->view(), "phrase");
  EXPECT_EQ(secret.certificate->view(), "cert");
  EXPECT_EQ(secret.login_password->view(), "otp");
  EXPECT_EQ(v->get_external(linked.id)->value().view(), R"({"profileId":"p","itemId":"j"})");
  EXPECT_FALSE(v->rotate_data_key("correct horse")->recovery_removed);

  // Opening again from the password proves that the new key was wrapped correctly and is not
  // merely held in memory.
  v->lock();
  ASSERT_TRUE(v->unlock("correct horse"));
  EXPECT_EQ(v->get_secret(key.id)->private_key->view(), "KEY");
}

TEST_F(Rotation, ADamagedFieldCancelsTheWholeRotation) {
  auto in = fixtures::input("srv", "root", VaultKind::Password);
  in.secret.emplace("pw");
  ASSERT_TRUE(v->save(std::move(in)));
  auto f = file();
  // The account's real secret is intact; one bad field beside it has to be enough.
  f["accounts"][0]["loginPassword"] = "not base64";
  fixtures::write(dir / "vault.json", f.dump());
  v->load();
  const auto before = fixtures::read(dir / "vault.json");
  // Recovery goes on without re-keying in such a case, but here the new key is the whole purpose,
  // so the call fails and the file stays byte for byte the same.
  EXPECT_EQ(v->rotate_data_key("correct horse").error().display(),
            "A saved secret couldn't be opened, so the encryption key change was canceled.");
  EXPECT_EQ(fixtures::read(dir / "vault.json"), before);
  // The damage is still there, yet the password error wins: the password is checked first.
  EXPECT_EQ(v->rotate_data_key("nope").error().kind(), error::Kind::WrongPassword);
}

TEST_F(Rotation, AuxiliaryTextsOpenUntilTheRotationIsFinished) {
  const auto sealed_before = *v->seal_aux("profile:openai", bytes("sk-123"));
  // The same label and text give a different result each time, so sealed texts can't be compared
  // for equality.
  const auto again = *v->seal_aux("profile:openai", bytes("sk-123"));
  EXPECT_NE(sealed_before, again);
  EXPECT_EQ(v->open_aux("profile:openai", again)->view(), "sk-123");
  // The label is part of what is authenticated; a text sealed for one purpose won't open under
  // another.
  EXPECT_EQ(v->open_aux("profile:other", again).error().display(), "Unsupported state or unable to authenticate data");
  EXPECT_TRUE(v->open_aux("x", "@@").error().display().starts_with("bad base64: "));
  // An empty text still takes 40 base64 characters, which is ten groups of four, for what the
  // sealing adds.
  EXPECT_EQ(v->seal_aux("x", {})->size(), 40u);

  EXPECT_FALSE(v->rotation_pending());
  ASSERT_TRUE(v->rotate_data_key("correct horse"));
  EXPECT_TRUE(v->rotation_pending());
  const auto sealed_after_first = *v->seal_aux("a", bytes("after"));
  // Call the keys K0 to K5. The first text is sealed under K0 and "after" under K1; after five
  // rotations K5 is current and K4 to K1 are kept, so K1 is the oldest that still opens.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(v->rotate_data_key("correct horse"));
  // Four previous keys are kept: the key of the first rotation's start is gone.
  EXPECT_FALSE(v->open_aux("profile:openai", sealed_before));
  EXPECT_EQ(v->open_aux("a", sealed_after_first)->view(), "after");

  ASSERT_TRUE(v->finish_rotation());
  EXPECT_FALSE(v->rotation_pending());
  EXPECT_FALSE(file().contains("prevKey"));
  // Finishing gives up the old keys for good. A caller must seal its texts again under the current
  // key before this call.
  EXPECT_FALSE(v->open_aux("a", sealed_after_first));
  const auto unchanged = fixtures::read(dir / "vault.json");
  ASSERT_TRUE(v->finish_rotation());  // nothing pending: nothing written
  EXPECT_EQ(fixtures::read(dir / "vault.json"), unchanged);

  v->lock();
  EXPECT_EQ(v->seal_aux("a", bytes("x")).error().display(), "The vault is locked.");
  EXPECT_EQ(v->open_aux("a", sealed_after_first).error().display(), "The vault is locked.");
}

TEST_F(Rotation, ADamagedPreviousKeyListIsDropped) {
  ASSERT_TRUE(v->rotate_data_key("correct horse"));
  // Sealed under the key that the second rotation replaces, so it can open later only if that key
  // enters a new list.
  const auto sealed = *v->seal_aux("a", bytes("x"));
  auto f = file();
  f["prevKey"] = "AAAA";
  fixtures::write(dir / "vault.json", f.dump());
  v->load();
  // A list that can't be read must not keep the vault from opening.
  ASSERT_TRUE(v->unlock("correct horse"));
  ASSERT_TRUE(v->rotate_data_key("correct horse"));
  EXPECT_EQ(v->open_aux("a", sealed)->view(), "x");  // the just-replaced key only
}

TEST_F(Rotation, RotateFileWithoutAStoreWrapsUnderTheMasterKeyOnly) {
  types::VaultFileV2 f;
  // Not a real wrapped key. The rotation still succeeds, because it is handed the old key and does
  // not unwrap this one.
  f.wrapped_key = "x";
  const auto old_key = crypto::random_key();
  const auto master = crypto::random_key();
  const auto weak = fixtures::unavailable_store();
  const auto rotated = rotate_file(f, old_key.span(), master.span(), *weak);
  ASSERT_TRUE(rotated);
  EXPECT_FALSE(rotated->first.os_wrapped);
  const auto wrapped = orv_core::base64::decode(rotated->first.wrapped_key);
  EXPECT_EQ(crypto::decrypt(master.span(), wrapped->span(), "vh-master")->view(), rotated->second.view());
  // The list of old keys is sealed under the new data key, so whoever opens the vault can reach
  // it. With one rotation it is just the bytes of the old key.
  const auto list = crypto::open_bytes(rotated->second.span(), *rotated->first.prev_key, "vh-prev-keys-1");
  EXPECT_EQ(list->view(), old_key.view());
  EXPECT_TRUE(rotated->first.key_rotated_at);
  EXPECT_EQ(f.wrapped_key, "x");  // the input is untouched
}

}  // namespace
