/*
 * Checks how accounts leave a vault as plain copies and come back in. Export needs an open vault
 * with a master password and yields opened secrets in file order; import takes the same
 * PlainAccount records, alone or as a batch, either as new accounts or into a target id. The tests
 * edit vault.json by hand where the API can't produce a state, then load and unlock again so that
 * the edit takes effect. The batch test runs the same records through both import paths in two
 * vaults and compares results and contents, with export as the way to read them.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/vault.hpp"

namespace {

using namespace orv_vault;
using namespace orv_vault::vault;
using portable::PlainAccount;
using types::VaultKind;

// A reference the vault accepts. Export and get_external must give it back byte for byte, so it is
// compared as text and not as parsed JSON.
constexpr std::string_view kRef = R"({"profileId":"p","itemId":"i"})";

// Each test gets its own folder and an already open vault: setting the first master password
// leaves it unlocked, so the tests save without calling unlock.
class Portable : public testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    v = fixtures::make_vault(dir.path(), fixtures::memory_store());
    // The current password is nullopt because a vault that was just created has none to prove.
    v->load();
    ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  }

  // Declared before the vault so that it is destroyed after it; the folder outlives the object
  // that writes to it.
  fixtures::Dir dir;
  std::unique_ptr<Vault> v;
};

TEST_F(Portable, VerifyMasterChangesNothingAndCountsNothing) {
  // Six tries, one more than the five wrong passwords that lock out reveal. The last must still
  // say WrongPassword, not LockedOut.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v->verify_master("nope").error().kind(), error::Kind::WrongPassword);
  EXPECT_EQ(v->verify_master(std::nullopt).error().kind(), error::Kind::WrongPassword);
  EXPECT_TRUE(v->verify_master("correct horse"));
  // No account was saved, so this call fails whatever the password. Only a LockedOut error would
  // show that the tries above had been counted.
  EXPECT_TRUE(v->reveal_field("x", "correct horse", false).error().kind() != error::Kind::LockedOut);
  v->lock();
  // The check also works on a locked vault, and a right password must not open it as a side
  // effect.
  EXPECT_TRUE(v->verify_master("correct horse"));
  EXPECT_FALSE(v->status().unlocked);

  fixtures::Dir other;
  auto plain = fixtures::make_vault(other.path(), fixtures::memory_store());
  plain->load();
  // With no master password there is nothing to compare with, so the check passes, before the
  // vault file exists as well as after unlock(nullopt) has made one. Export is stricter and
  // refuses such a vault even while it is open.
  EXPECT_TRUE(plain->verify_master(""));
  ASSERT_TRUE(plain->unlock(std::nullopt));
  EXPECT_TRUE(plain->verify_master("anything"));
  EXPECT_EQ(plain->export_accounts(std::nullopt).error().kind(), error::Kind::MasterRequired);
}

TEST_F(Portable, ExportGivesPlainCopiesInFileOrder) {
  // Fills every field a key account can hold. For this kind the secret is the key's passphrase,
  // and the certificate needs a call of its own after save because it is addressed by the new id.
  auto key = fixtures::input("srv", "deploy", VaultKind::Key);
  key.private_key.emplace("KEY");
  key.secret.emplace("phrase");
  key.cert_path = "/c";
  key.login_password.emplace("otp");
  key.note = "n";
  const auto k = *v->save(std::move(key));
  ASSERT_TRUE(v->set_certificate(k.id, "cert", std::nullopt));
  const auto linked = *v->link_external(NewAccount{"srv", "ext"}, kRef, true);
  // Marked linked but without a link: exported as a plain account.
  auto f = *orv_core::json::parse(fixtures::read(dir / "vault.json"));
  // The copy comes from the key account, which has no reference, so setting only the source gives
  // the mark without the link. The key's own fields are erased to leave a plausible password
  // account.
  auto marked = f["accounts"][0];
  marked["id"] = "marked";
  marked["username"] = "marked";
  marked["kind"] = "password";
  marked["source"] = "external";
  for (const char* gone : {"privateKey", "secret", "certificate", "loginPassword", "certPath", "keyPath"}) marked.erase(gone);
  f["accounts"].push_back(marked);
  // Written past the vault, which still holds the old list in memory; without the load below the
  // export would return two accounts.
  fixtures::write(dir / "vault.json", f.dump());
  v->load();
  ASSERT_TRUE(v->unlock("correct horse"));

  // nullopt asks for all accounts, while the empty list further down asks for none. Mixing the two
  // up would export everything where nothing was chosen.
  const auto all = *v->export_accounts(std::nullopt);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, k.id);
  EXPECT_EQ(all[0].secret->view(), "phrase");
  EXPECT_EQ(all[0].private_key->view(), "KEY");
  EXPECT_EQ(all[0].certificate->view(), "cert");
  EXPECT_EQ(all[0].login_password->view(), "otp");
  EXPECT_EQ(all[0].cert_path, "/c");
  EXPECT_FALSE(all[0].source);
  EXPECT_EQ(all[1].source, "external");
  EXPECT_EQ(all[1].external->view(), kRef);
  // The source is dropped along with the missing reference, so a reader may take a set source as
  // proof that external is set too.
  EXPECT_FALSE(all[2].source);
  EXPECT_FALSE(all[2].external);

  EXPECT_TRUE(v->export_accounts(std::vector<std::string>{})->empty());
  EXPECT_EQ(v->export_accounts(std::vector<std::string>{linked.id})->size(), 1u);
  v->lock();
  EXPECT_EQ(v->export_accounts(std::nullopt).error().kind(), error::Kind::Locked);
}

TEST_F(Portable, SecretsCompareByTheirPresenceAndBytes) {
  auto empty = fixtures::input("srv", "root", VaultKind::Password);
  // An empty stored secret equals both an absent and an empty candidate. The private key is not
  // compared for a password account, and an unknown id gives false, not an error.
  empty.secret.emplace("");
  const auto a = *v->save(std::move(empty));
  EXPECT_TRUE(*v->secret_matches(a.id, std::nullopt, std::nullopt));
  EXPECT_TRUE(*v->secret_matches(a.id, "", "ignored"));
  EXPECT_FALSE(*v->secret_matches(a.id, "x", std::nullopt));
  EXPECT_FALSE(*v->secret_matches("nope", std::nullopt, std::nullopt));

  auto key = fixtures::input("srv", "deploy", VaultKind::Key);
  key.private_key.emplace("KEY");
  key.secret.emplace("phrase");
  const auto k = *v->save(std::move(key));
  EXPECT_TRUE(*v->secret_matches(k.id, "phrase", "KEY"));
  EXPECT_FALSE(*v->secret_matches(k.id, "phrase", "OTHER"));
  // The trailing space must count: nothing is trimmed before the comparison.
  EXPECT_FALSE(*v->secret_matches(k.id, "phrase ", "KEY"));
  v->lock();
  EXPECT_EQ(v->secret_matches(k.id, "phrase", "KEY").error().kind(), error::Kind::Locked);
}

TEST_F(Portable, ImportRestoresAccountsWithTheirLinksAndCertificates) {
  PlainAccount key;
  key.id = "from-backup";
  key.username = "deploy";
  key.server_id = "srv";
  key.kind = VaultKind::Key;
  key.private_key.emplace("KEY");
  key.secret.emplace("phrase");
  key.certificate.emplace("cert");
  key.cert_path = "/c";
  key.note = "n";
  // Without a target the record becomes a new account under an id the vault picks; the id from the
  // backup is not kept. The certificate goes in with the same call.
  const auto k = v->import_account(key, std::nullopt);
  ASSERT_TRUE(k) << k.error().display();
  EXPECT_NE(k->id, "from-backup");
  EXPECT_TRUE(k->has_certificate);
  EXPECT_EQ(v->get_secret(k->id)->certificate->view(), "cert");

  PlainAccount linked;
  linked.username = "";
  linked.server_id = "rdp";
  linked.kind = VaultKind::Password;
  // A record with a link keeps only the link, so this secret must be gone after the import.
  linked.secret.emplace("stale local");
  linked.source = "external";
  linked.external.emplace(kRef);
  const auto l = v->import_account(linked, std::nullopt);  // empty user names are allowed here
  ASSERT_TRUE(l) << l.error().display();
  EXPECT_EQ(l->source, "external");
  EXPECT_FALSE(l->has_secret);
  EXPECT_EQ(v->get_external(l->id)->value().view(), kRef);

  // An unlinked record restored into a linked account removes the link first.
  PlainAccount local;
  local.username = "";
  local.server_id = "rdp";
  local.kind = VaultKind::Password;
  // With a target the record overwrites that account in place. The id stays the same and the list
  // still has two entries at the end.
  const auto restored = v->import_account(local, l->id);
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(restored->id, l->id);
  EXPECT_FALSE(restored->source);
  EXPECT_FALSE(restored->has_secret);  // an empty secret removes the stored one
  EXPECT_EQ(v->list().size(), 2u);
}

// What an account came out as, without its id.
std::string shown(const PlainAccount& a) {
  // Leaves the id out because two vaults give different ids to the same record. Example: "ops@srv
  // password secret=local"; an account without a server shows "-".
  std::string out = a.username + "@" + a.server_id.value_or("-") + (a.kind == VaultKind::Key ? " key" : " password");
  if (a.secret) out += " secret=" + std::string(a.secret->view());
  if (a.private_key) out += " private";
  if (a.certificate) out += " cert=" + std::string(a.certificate->view());
  // Reads external on the strength of source alone, which holds for exported accounts since export
  // never sets one without the other.
  if (a.source) out += " " + *a.source + "=" + std::string(a.external->view());
  return out;
}

// An import's records: a key with a certificate, a linked account, a
// duplicate, a key without a key, a restore into a linked account, and a link
// that is refused after its account was saved.
std::vector<Vault::ImportItem> import_items(const std::string& linked_id) {
  // Items that set no kind count as password accounts. The order matters, since the test looks up
  // outcomes by index.
  std::vector<Vault::ImportItem> items(6);
  auto& key = items[0].account;
  key.username = "deploy";
  key.server_id = "srv";
  key.kind = VaultKind::Key;
  key.private_key.emplace("KEY");
  key.secret.emplace("phrase");
  key.certificate.emplace("cert");
  auto& linked = items[1].account;
  linked.username = "ext";
  linked.server_id = "rdp";
  linked.secret.emplace("stale");
  linked.source = "external";
  linked.external.emplace(kRef);
  // Same user and server as the first item. The differing kind does not save it from being a
  // duplicate.
  items[2].account.username = "deploy";
  items[2].account.server_id = "srv";
  items[3].account.username = "nokey";
  items[3].account.kind = VaultKind::Key;
  items[4].account.username = "ops";
  items[4].account.server_id = "srv";
  items[4].account.secret.emplace("local");
  items[4].target_id = linked_id;
  auto& bad = items[5].account;
  bad.username = "badlink";
  bad.server_id = "rdp";
  bad.source = "external";
  // Valid JSON but not a valid reference. The account is stored before the link is tried, so it
  // stays behind as "badlink@rdp password" although its outcome is an error.
  bad.external.emplace("{}");
  return items;
}

TEST_F(Portable, ImportingManyInOneWriteEndsAsImportingThemOneByOne) {
  fixtures::Dir other_dir;
  auto other = fixtures::make_vault(other_dir.path(), fixtures::memory_store());
  other->load();
  ASSERT_TRUE(other->set_master_password(std::nullopt, "correct horse"));

  std::vector<std::string> single, batch;
  // Reduces a result to text that can be compared across vaults; the account info itself holds an
  // id that differs.
  const auto outcome = [](const Result<VaultAccountInfo>& r) { return r ? std::string("ok") : r.error().display(); };
  // Each vault needs its own linked account to restore into, so the records are built once per
  // vault with that vault's id.
  const auto one_linked = *other->link_external(NewAccount{"srv", "ops"}, kRef, true);
  for (const auto& item : import_items(one_linked.id)) {
    std::optional<std::string_view> target;
    if (item.target_id) target = *item.target_id;
    single.push_back(outcome(other->import_account(item.account, target)));
  }
  const auto linked = *v->link_external(NewAccount{"srv", "ops"}, kRef, true);
  const auto items = import_items(linked.id);
  // Two levels of failure: the outer result stands for the shared write, the inner ones for single
  // records. A refused record does not stop those after it.
  const auto outcomes = v->import_accounts(items);
  ASSERT_TRUE(outcomes) << outcomes.error().display();
  for (const auto& r : *outcomes) batch.push_back(outcome(r));
  EXPECT_EQ(batch, single);
  EXPECT_EQ(batch[2], duplicate_account_message());
  EXPECT_EQ(batch[5], orv_i18n::Msg("be.vault.externalRefInvalid").render());

  const auto mine = *v->export_accounts(std::nullopt);
  const auto theirs = *other->export_accounts(std::nullopt);
  ASSERT_EQ(mine.size(), theirs.size());
  for (std::size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(shown(mine[i]), shown(theirs[i]));
  // The linked account was there first and was restored in place, so it keeps index 0. The
  // duplicate and the key without a key add nothing, which puts badlink at index 3, after deploy
  // and ext.
  EXPECT_EQ(shown(mine[0]), "ops@srv password secret=local");
  EXPECT_EQ(shown(mine[3]), "badlink@rdp password");

  // The file holds what memory holds.
  v->load();
  ASSERT_TRUE(v->unlock("correct horse"));
  ASSERT_EQ(v->export_accounts(std::nullopt)->size(), mine.size());

  const std::vector<std::string> servers{"rdp", "nothing"};
  // Both rdp accounts go, ext and badlink; the unknown server is ignored. The two at srv remain.
  EXPECT_EQ(v->remove_for_servers(servers)->size(), 2u);
  EXPECT_EQ(v->list().size(), 2u);
}

TEST_F(Portable, ImportingManyIntoAFileThatCannotBeWrittenChangesNothing) {
  ASSERT_TRUE(v->save(fixtures::input("srv", "root", VaultKind::Password)));
  const std::string file = fixtures::read(dir / "vault.json");
  {
    // The inner block ends the broken state before the file is read again below.
    fixtures::BrokenFolder broken(dir.path());
    const auto outcomes = v->import_accounts(import_items("none"));
    ASSERT_FALSE(outcomes);
    EXPECT_EQ(outcomes.error().kind(), error::Kind::Io);
  }
  // The records had to be taken back out of memory as well, or the vault would show accounts that
  // the file lacks.
  EXPECT_EQ(v->list().size(), 1u);
  EXPECT_EQ(fixtures::read(dir / "vault.json"), file);
}

}  // namespace
