/*
 * Tests accounts that point to an item in an external password manager instead of, or next to, a
 * local secret. link_external takes a new or an existing account, a JSON reference and a flag that
 * says whether the local secret is dropped. The reference then comes back in two ways:
 * get_external returns its exact text, while list shows a few fields taken from it. The last test
 * edits vault.json by hand and loads it again to see how a damaged link is shown.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/vault.hpp"

namespace {

using namespace orv_vault;
using namespace orv_vault::vault;
using types::Json;
using types::VaultKind;

// The unknown member and the nested display object are there on purpose: parsing and writing the
// reference anew could lose or reorder them, which the exact text comparison would catch.
constexpr std::string_view kRef =
    R"({"profileId":"p1","itemId":"item-9","display":{"itemName":"Prod DB","vaultName":"Ops"},"future":[1,2]})";

class External : public testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    v = fixtures::make_vault(dir.path(), fixtures::memory_store());
    v->load();
  }

  fixtures::Dir dir;
  std::unique_ptr<Vault> v;
};

TEST_F(External, LinkingANewAccountCreatesTheVaultAndKeepsTheReference) {
  // No unlock comes first, so the link itself has to create the vault. The spaces around the
  // username are trimmed before it is stored and compared.
  const auto linked = v->link_external(NewAccount{"srv", "  ops "}, kRef, true);
  ASSERT_TRUE(linked) << linked.error().display();
  EXPECT_EQ(linked->username, "ops");
  EXPECT_EQ(linked->source, "external");
  // The two names are lifted out of display. itemId and unknown members stay out of the summary.
  EXPECT_EQ(*linked->external, Json({{"profileId", "p1"}, {"itemName", "Prod DB"}, {"vaultName", "Ops"}}));
  EXPECT_TRUE(std::filesystem::exists(dir / "vault.pre-extpm.bak.json"));
  EXPECT_EQ(v->get_external(linked->id)->value().view(), kRef);  // byte for byte

  EXPECT_EQ(v->link_external(NewAccount{"srv", "ops"}, kRef, true).error().display(),
            "This server already has an account with the same username.");
  // The duplicate check does not apply to a blank server, so the same username can be linked there
  // twice.
  EXPECT_TRUE(v->link_external(NewAccount{"", "ops"}, kRef, true));
  EXPECT_TRUE(v->link_external(NewAccount{"", "ops"}, kRef, true));
  EXPECT_EQ(v->link_external(NewAccount{"srv", " "}, kRef, true).error().display(), "Enter a username.");
  EXPECT_EQ(v->link_external(ExistingAccount{"nope"}, kRef, true).error().display(),
            "The account was not found in the vault.");

  // The one-time copy is not replaced by later links.
  const auto backup = fixtures::read(dir / "vault.pre-extpm.bak.json");
  EXPECT_TRUE(v->link_external(ExistingAccount{linked->id}, R"({"profileId":"p2","itemId":"x"})", false));
  EXPECT_EQ(fixtures::read(dir / "vault.pre-extpm.bak.json"), backup);
  EXPECT_EQ(v->list()[0].external->at("profileId"), "p2");
  EXPECT_EQ(v->list()[0].external->at("itemName"), "");  // no display name
}

TEST_F(External, ReferencesAreCheckedBeforeAnythingElse) {
  for (std::string_view bad : {R"({"profileId":"p","itemId":""})", R"([1])", "not json", R"({"profileId":"p"})",
                               R"({"profileId":7,"itemId":"i"})"}) {
    EXPECT_EQ(v->link_external(NewAccount{"srv", "u"}, bad, true).error().display(),
              "The external item information is not valid.")
        << bad;
  }
  // The checks run before the vault is created, so a refused reference leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.json"));
}

TEST_F(External, KeyAccountsCannotBeLinkedAndSecretsMayStay) {
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  auto key_in = fixtures::input("srv", "deploy", VaultKind::Key);
  key_in.key_path = "/k";
  const auto key = *v->save(std::move(key_in));
  EXPECT_EQ(v->link_external(ExistingAccount{key.id}, kRef, true).error().display(),
            "An external password manager can only be linked to password accounts.");

  auto plain_pw = fixtures::input("srv", "root", VaultKind::Password);
  plain_pw.secret.emplace("local pw");
  const auto a = *v->save(std::move(plain_pw));
  // With false the local secret stays beside the link, and it is still there after the unlink
  // below. With true, as in the last link of this test, it is dropped.
  const auto kept = *v->link_external(ExistingAccount{a.id}, kRef, false);
  EXPECT_TRUE(kept.has_secret);
  EXPECT_EQ(v->get_external(a.id)->value().view(), kRef);

  const auto unlinked = *v->unlink_external(a.id);
  EXPECT_FALSE(unlinked.source);
  EXPECT_FALSE(unlinked.external);
  // The outer result is a success and the inner value is empty: having no link is not an error.
  EXPECT_FALSE(v->get_external(a.id)->has_value());
  EXPECT_EQ(v->get_secret(a.id)->password->view(), "local pw");
  EXPECT_TRUE(v->unlink_external(a.id));  // not linked: rewritten all the same

  const auto cleared = *v->link_external(ExistingAccount{a.id}, kRef, true);
  EXPECT_FALSE(cleared.has_secret);
}

TEST_F(External, SummariesOfLinkedAccountsWhileLocked) {
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  const auto linked = *v->link_external(NewAccount{"srv", "ops"}, kRef, true);
  v->lock();
  // The mark that the account is linked can be read without the key, but the reference cannot, so
  // a placeholder stands in for the summary.
  EXPECT_EQ(*v->list()[0].external, Json({{"locked", true}}));
  EXPECT_EQ(v->get_external(linked.id).error().display(), "The vault is locked.");
  EXPECT_TRUE(v->unlink_external(linked.id));  // needs no key

  // A linked mark without a link, or a link that no longer opens.
  ASSERT_TRUE(v->unlock("correct horse"));
  auto f = *orv_core::json::parse(fixtures::read(dir / "vault.json"));
  // The account was unlinked above, so this restores only the mark and leaves no reference behind
  // it.
  f["accounts"][0]["source"] = "external";
  fixtures::write(dir / "vault.json", f.dump());
  v->load();
  ASSERT_TRUE(v->unlock("correct horse"));
  EXPECT_FALSE(v->get_external(linked.id)->has_value());
  EXPECT_EQ(*v->list()[0].external, Json({{"locked", true}}));
  f["accounts"][0]["external"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  fixtures::write(dir / "vault.json", f.dump());
  v->load();
  ASSERT_TRUE(v->unlock("correct horse"));
  EXPECT_EQ(*v->list()[0].external, Json({{"locked", true}}));
  // The list shows the same placeholder for both kinds of damage. get_external tells them apart:
  // empty for a missing reference, an error for one that does not open.
  EXPECT_EQ(v->get_external(linked.id).error().display(), "Unsupported state or unable to authenticate data");
}

}  // namespace
