/*
 * Exercises account operations on a vault kept in a temporary directory: saving, editing,
 * removing, looking up, revealing and attaching keys or certificates. The fixture loads a vault
 * and sets a master password, which leaves it unlocked, so tests can store secrets at once and
 * call lock or unlock to reach the other state. Results are checked through the returned
 * summaries, through get_secret, and by rereading vault.json from disk. Tests that edit the file
 * by hand must load and unlock again before the vault sees the change. Two tests build further
 * vaults in a second directory to cover life without a master password.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/vault.hpp"

namespace {

using namespace orv_vault;
using namespace orv_vault::vault;
using fixtures::input;
using types::Json;
using types::VaultKind;

class Accounts : public testing::Test {
 protected:
  void SetUp() override {
    // Tests compare displayed messages word for word, so the language is fixed first.
    orv_i18n::set_language("en");
    v = fixtures::make_vault(dir.path(), fixtures::memory_store());
    v->load();
    // There is no earlier master password to prove, hence nullopt. The vault is left unlocked,
    // which later saves with secrets depend on.
    ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  }

  // Reads vault.json afresh on each call, so it shows what was persisted rather than what the
  // vault holds in memory. An unknown id gives a JSON null.
  Json stored(std::string_view id) const {
    const auto file = *orv_core::json::parse(fixtures::read(dir / "vault.json"));
    for (const auto& a : file["accounts"]) {
      if (a["id"] == id) return a;
    }
    return nullptr;
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failed save is only
  // recorded by EXPECT_TRUE before the result is dereferenced.
  VaultAccountInfo save_password(std::string server, std::string user, std::string secret) {
    auto in = input(std::move(server), std::move(user), VaultKind::Password);
    in.secret.emplace(secret);
    auto saved = v->save(std::move(in));
    EXPECT_TRUE(saved) << saved.error().display();
    return *saved;
  }

  // Members are destroyed in reverse order, so dir has to stay above v: the vault then goes away
  // before its directory object.
  fixtures::Dir dir;
  std::unique_ptr<Vault> v;
};

TEST_F(Accounts, SaveTrimsNamesNotSecretsAndRefusesDuplicates) {
  // The username ends in U+3000, the ideographic space, so trimming has to go beyond ASCII. The
  // space at the end of the password must survive.
  const auto a = save_password("srv", "  root\u3000", "pass ");
  EXPECT_EQ(a.username, "root");
  // The id has the shape of a random UUID: 36 characters with the version digit 4 at index 14.
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.id[14], '4');
  EXPECT_EQ(v->get_secret(a.id)->password->view(), "pass ");
  // With no note, the label is the username.
  EXPECT_EQ(v->get_secret(a.id)->label, "root");

  auto dup = input("srv", "root", VaultKind::Password);
  EXPECT_EQ(v->save(std::move(dup)).error().display(), "This server already has an account with the same username.");
  save_password("srv", "Root", "x");  // case matters
  save_password("", "root", "x");     // no server, no duplicates
  save_password("", "root", "x");
  // The four are root and Root on srv plus the two without a server; the refused duplicate added
  // nothing.
  EXPECT_EQ(v->list().size(), 4u);
  // An empty server name is stored as no server at all.
  EXPECT_FALSE(v->list()[2].server_id);

  auto empty_user = input("srv", " ", VaultKind::Password);
  EXPECT_EQ(v->save(std::move(empty_user)).error().display(), "Enter a username.");
  // An empty username passes only when the caller allows it and a server is named; the same flag
  // without a server is refused below.
  auto restored = input("rdp-1", "", VaultKind::Password);
  restored.allow_empty_username = true;
  EXPECT_TRUE(v->save(std::move(restored)));
  auto no_server = input(std::nullopt, "", VaultKind::Password);
  no_server.allow_empty_username = true;
  EXPECT_EQ(v->save(std::move(no_server)).error().display(), "Enter a username.");
  auto no_kind = input("srv", "k", VaultKind::Password);
  no_kind.kind.reset();
  EXPECT_EQ(v->save(std::move(no_kind)).error().display(), "Unknown account type.");
}

TEST_F(Accounts, UpdatesKeepWhatTheyDoNotName) {
  const auto first = save_password("srv", "root", "pw");
  const auto second = save_password("srv", "admin", "pw2");
  // Gives the account a last use time, so the edit below can show that it is carried over.
  v->touch_used(first.id);
  const auto used_at = stored(first.id)["lastUsedAt"];
  ASSERT_TRUE(used_at.is_number_integer());
  // Lets the clock move on, because updated_at must come out strictly greater than at the first
  // save.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));

  // No secret is given, which means keep the stored one. Only the note changes, and it is trimmed.
  auto edit = input("srv", "root", VaultKind::Password);
  edit.id = first.id;
  edit.note = "  prod box ";
  const auto edited = *v->save(std::move(edit));
  EXPECT_EQ(edited.note, "prod box");
  EXPECT_TRUE(edited.has_secret);
  EXPECT_EQ(edited.created_at, first.created_at);
  EXPECT_EQ(edited.last_used_at, used_at.get<std::int64_t>());
  EXPECT_GT(edited.updated_at, first.updated_at);
  EXPECT_EQ(v->list()[0].id, first.id);  // keeps its place
  EXPECT_EQ(v->get_secret(first.id)->password->view(), "pw");
  // Once there is a note, it takes the place of the username as label.
  EXPECT_EQ(v->get_secret(first.id)->label, "prod box");

  // An explicit null in the JSON form acts like a missing secret and keeps the password.
  auto null_secret = *types::VaultAccountInput::from_json(
      Json{{"id", first.id}, {"serverId", "srv"}, {"username", "root"}, {"kind", "password"}, {"secret", nullptr}});
  EXPECT_TRUE(v->save(std::move(null_secret))->has_secret);
  auto cleared = input("srv", "root", VaultKind::Password);
  cleared.id = first.id;
  // An empty string, unlike null, erases the stored secret.
  cleared.secret.emplace("");
  EXPECT_FALSE(v->save(std::move(cleared))->has_secret);
  EXPECT_EQ(v->list()[0].note, "prod box");  // a note not given stays

  // An id the vault does not know is not adopted: the account is added at the end under a fresh
  // id.
  auto stray = input("srv", "other", VaultKind::Password);
  stray.id = "no-such-id";
  const auto created = *v->save(std::move(stray));
  EXPECT_NE(created.id, "no-such-id");
  EXPECT_EQ(v->list().back().id, created.id);
  EXPECT_EQ(v->list()[1].id, second.id);
}

TEST_F(Accounts, KindChangesDropTheOtherKindsFields) {
  const auto a = save_password("srv", "root", "pw");
  auto to_key = input("srv", "root", VaultKind::Key);
  to_key.id = a.id;
  to_key.key_path = " /keys/id_ed25519 ";
  const auto as_key = *v->save(std::move(to_key));
  // The stored password is dropped, not reused, because for a key account the secret field means
  // the passphrase.
  EXPECT_FALSE(as_key.has_secret);
  EXPECT_EQ(as_key.key_path, "/keys/id_ed25519");

  auto full = input("srv", "root", VaultKind::Key);
  full.id = a.id;
  full.private_key.emplace("-----BEGIN KEY-----");
  full.secret.emplace("phrase");
  full.cert_path = "/keys/cert.pub";
  full.login_password.emplace("otp");
  ASSERT_TRUE(v->save(std::move(full)));
  // The certificate text loses its final newline before it is stored, as the comparison below
  // shows.
  ASSERT_TRUE(v->set_certificate(a.id, "ssh-ed25519-cert-v01@openssh.com AAAA\n", Json{{"type", "ed25519"}}));
  const auto secret = *v->get_secret(a.id);
  EXPECT_EQ(secret.passphrase->view(), "phrase");
  EXPECT_FALSE(secret.password);
  EXPECT_EQ(secret.certificate->view(), "ssh-ed25519-cert-v01@openssh.com AAAA");
  EXPECT_EQ(secret.login_password->view(), "otp");
  EXPECT_EQ(secret.cert_path, "/keys/cert.pub");

  auto back = input("srv", "root", VaultKind::Password);
  back.id = a.id;
  // Changing back to a password gives up everything that belonged to the key, including the login
  // password and both certificate forms.
  const auto as_password = *v->save(std::move(back));
  EXPECT_FALSE(as_password.key_path);
  EXPECT_FALSE(as_password.has_private_key);
  EXPECT_FALSE(as_password.has_secret);  // a passphrase is no password
  EXPECT_FALSE(as_password.key);
  EXPECT_FALSE(as_password.has_certificate);
  EXPECT_FALSE(as_password.has_login_password);
  const auto raw = stored(a.id);
  // Checked in the file as well, where the members must be absent: contains would also report one
  // left as null.
  for (const char* gone : {"keyPath", "privateKey", "secret", "keyMeta", "certificate", "certPath", "loginPassword"}) {
    EXPECT_FALSE(raw.contains(gone)) << gone;
  }
}

TEST_F(Accounts, KeyAccountsNeedAKeyAndKeepItsDescriptionOnlyWithIt) {
  // A path of spaces is trimmed to nothing, so the account has neither a key nor a path.
  auto blank = input("srv", "root", VaultKind::Key);
  blank.key_path = "   ";
  EXPECT_EQ(v->save(std::move(blank)).error().display(), "Paste a private key or enter a key file path.");

  auto pasted = input("srv", "root", VaultKind::Key);
  pasted.private_key.emplace("\n-----BEGIN KEY-----\n");
  pasted.key_path = "/k1";
  const auto a = *v->save(std::move(pasted));
  ASSERT_TRUE(v->set_key_meta(a.id, Json{{"type", "ed25519"}, {"fingerprint", "f"}}));
  // Private key text is kept byte for byte, with its outer newlines, unlike paths and notes.
  EXPECT_EQ(v->get_secret(a.id)->private_key->view(), "\n-----BEGIN KEY-----\n");

  // Edits the same account with just a path and optional key text. Leaving out the key keeps the
  // stored one, but the path always takes the value given.
  const auto edit = [&](std::optional<std::string> path, std::optional<std::string> key) {
    auto in = input("srv", "root", VaultKind::Key);
    in.id = a.id;
    in.key_path = std::move(path);
    if (key) in.private_key.emplace(*key);
    return v->save(std::move(in));
  };
  EXPECT_TRUE(edit(" /k1 ", std::nullopt)->key);  // same path after trimming
  // Another path may mean another key, so the old description is dropped.
  EXPECT_FALSE(edit("/k2", std::nullopt)->key);
  ASSERT_TRUE(v->set_key_meta(a.id, Json{{"type", "ed25519"}}));
  const auto blank_path = edit("  ", std::nullopt);  // the stored key remains
  ASSERT_TRUE(blank_path);
  EXPECT_FALSE(blank_path->key_path);
  EXPECT_TRUE(blank_path->has_private_key);
  EXPECT_FALSE(blank_path->key);  // the path changed

  // Puts the path back, so that the next edit changes only the key text and not the path.
  ASSERT_TRUE(edit("/k1", std::nullopt));
  ASSERT_TRUE(v->set_key_meta(a.id, Json{{"type", "ed25519"}}));
  ASSERT_TRUE(v->set_certificate(a.id, "cert text", std::nullopt));
  const auto new_key = edit("/k1", "NEW KEY");
  EXPECT_FALSE(new_key->key);
  // New key text does not detach the certificate.
  EXPECT_TRUE(new_key->has_certificate);
  EXPECT_EQ(v->get_secret(a.id)->certificate->view(), "cert text");

  // Blank key text erases the stored key. The save is accepted because the path still gives a key
  // source.
  const auto removed = edit("/k1", " \t ");
  EXPECT_FALSE(removed->has_private_key);
  // The key is gone and a path not given is not kept, unlike a note, so no key source is left.
  EXPECT_EQ(edit(std::nullopt, std::nullopt).error().display(), "Paste a private key or enter a key file path.");
}

TEST_F(Accounts, KeyDescriptionsAndCertificates) {
  const auto pw = save_password("srv", "root", "pw");
  EXPECT_TRUE(v->set_key_meta(pw.id, Json{{"type", "rsa"}})->key);  // no kind check
  EXPECT_EQ(v->set_key_meta("nope", std::nullopt).error().display(), "The account was not found in the vault.");
  EXPECT_EQ(v->set_certificate(pw.id, "cert", std::nullopt).error().display(),
            "A certificate can only be attached to a key account.");

  auto key_in = input("srv", "deploy", VaultKind::Key);
  key_in.key_path = "/k";
  key_in.cert_path = "/k-cert.pub";
  key_in.secret.emplace("phrase");
  const auto key = *v->save(std::move(key_in));
  ASSERT_TRUE(v->set_key_meta(key.id, Json{{"type", "ed25519"}, {"passphraseStored", false}}));
  // The stored false is overridden, because a passphrase was saved with the account. Index 1 is
  // the key, as the password account was added first.
  EXPECT_EQ(v->list()[1].key, Json({{"type", "ed25519"}, {"passphraseStored", true}}));

  v->lock();
  // The same call failed on the account's kind while unlocked, so the lock is checked before the
  // kind.
  EXPECT_EQ(v->set_certificate(pw.id, "cert", std::nullopt).error().display(), "The vault is locked.");
  // Text that is blank after trimming means detach. Nothing has to be sealed, so it works while
  // locked.
  const auto detached = v->set_certificate(key.id, " \n", Json{{"type", "ed25519"}});  // needs no key
  ASSERT_TRUE(detached) << detached.error().display();
  EXPECT_TRUE(detached->has_certificate);  // the path remains
  ASSERT_TRUE(v->unlock("correct horse"));
  // The literal is split because a hex escape takes in every hex digit that follows, and the c of
  // cert is one.
  ASSERT_TRUE(v->set_certificate(key.id, "\xEF\xBB\xBF" "cert\n", std::nullopt));
  EXPECT_EQ(v->get_secret(key.id)->certificate->view(), "\xEF\xBB\xBF" "cert");  // U+FEFF is kept
  // Passing no description with a certificate clears the one set by the detach above.
  EXPECT_FALSE(v->list()[1].key);

  auto drop_path = input("srv", "deploy", VaultKind::Key);
  drop_path.id = key.id;
  drop_path.key_path = "/k";
  // An empty path removes the stored path, but the attached text still counts as a certificate.
  // Only after the next call removes the text as well is none left.
  drop_path.cert_path = "";
  EXPECT_TRUE(v->save(std::move(drop_path))->has_certificate);
  EXPECT_FALSE(v->set_certificate(key.id, std::nullopt, std::nullopt)->has_certificate);
  EXPECT_TRUE(v->get_secret(key.id)->passphrase);  // the passphrase stayed
}

TEST_F(Accounts, LookupsCompareExactly) {
  save_password("srv", "root", "1");
  save_password("srv", "admin", "2");
  save_password("other", "root", "3");
  // Server and username match without trimming or case folding, although save trims the username.
  EXPECT_EQ(v->for_server("srv").size(), 2u);
  EXPECT_TRUE(v->for_server("SRV").empty());
  EXPECT_TRUE(v->for_server(" srv").empty());
  EXPECT_EQ(v->find_for("other", "root")->server_id, "other");
  EXPECT_FALSE(v->find_for("srv", "ROOT"));

  // Two accounts alike, as a file written elsewhere may hold: the first wins.
  auto file = *orv_core::json::parse(fixtures::read(dir / "vault.json"));
  // The twin differs from the first account only by its id. It is written straight to the file,
  // since save would refuse it as a duplicate.
  auto twin = file["accounts"][0];
  twin["id"] = "twin";
  file["accounts"].push_back(twin);
  fixtures::write(dir / "vault.json", file.dump());
  // Loading picks up the edited file and leaves the vault in need of unlocking again.
  v->load();
  ASSERT_TRUE(v->unlock("correct horse"));
  EXPECT_NE(v->find_for("srv", "root")->id, "twin");
}

TEST_F(Accounts, SecretsOperations) {
  auto key_in = input("srv", "deploy", VaultKind::Key);
  key_in.key_path = "/k";
  key_in.cert_path = "/c";
  key_in.secret.emplace("phrase");
  key_in.private_key.emplace("KEY");
  key_in.login_password.emplace("otp");
  key_in.note = "n";
  const auto key = *v->save(std::move(key_in));
  ASSERT_TRUE(v->set_key_meta(key.id, Json{{"type", "ed25519"}}));
  v->touch_used(key.id);
  const auto last_used = stored(key.id)["lastUsedAt"];

  // An empty secret clears the passphrase and leaves the last use time alone.
  const auto set = *v->set_secret(key.id, "");
  EXPECT_FALSE(set.has_secret);
  EXPECT_EQ(stored(key.id)["lastUsedAt"], last_used);
  EXPECT_EQ(v->set_secret("nope", "x").error().display(), "The account was not found in the vault.");

  // Clearing removes the private key, its description and the login password. Paths and the note
  // are not secret and stay.
  const auto cleared = *v->clear_secret(key.id);
  EXPECT_FALSE(cleared.has_private_key);
  EXPECT_FALSE(cleared.key);
  EXPECT_FALSE(cleared.has_login_password);
  EXPECT_EQ(cleared.key_path, "/k");
  EXPECT_TRUE(cleared.has_certificate);  // by its path
  EXPECT_EQ(cleared.note, "n");

  // Marking or removing an id that does not exist is no error and must leave the file's bytes
  // unchanged.
  const auto before = fixtures::read(dir / "vault.json");
  v->touch_used("nope");
  EXPECT_EQ(v->remove({"nope"})->size(), 0u);
  EXPECT_EQ(fixtures::read(dir / "vault.json"), before);
}

TEST_F(Accounts, ManyAccountsAreMarkedUsedTogether) {
  const auto a = save_password("srv", "root", "pw");
  const auto b = save_password("srv", "admin", "pw2");
  const auto c = save_password("other", "root", "pw3");
  const auto before = fixtures::read(dir / "vault.json");
  // With no known id in the list, the file keeps its contents.
  v->touch_used_all(std::vector<std::string>{"nope"});
  EXPECT_EQ(fixtures::read(dir / "vault.json"), before);
  // The unknown id is skipped without spoiling the others, and both known accounts end up with the
  // same time.
  v->touch_used_all(std::vector<std::string>{a.id, c.id, "nope"});
  EXPECT_TRUE(stored(a.id)["lastUsedAt"].is_number_integer());
  EXPECT_EQ(stored(a.id)["lastUsedAt"], stored(c.id)["lastUsedAt"]);
  // Passes whether the unused account has no lastUsedAt or a null one.
  EXPECT_FALSE(stored(b.id).contains("lastUsedAt") && stored(b.id)["lastUsedAt"].is_number_integer());
}

TEST_F(Accounts, RevealChecksTheMasterPasswordAndLeavesTheVaultAsItWas) {
  const auto pw = save_password("srv", "root", "pw");
  auto key_in = input("srv", "deploy", VaultKind::Key);
  key_in.key_path = "/k";
  const auto key = *v->save(std::move(key_in));
  const auto linked = *v->link_external(NewAccount{"srv", "ext"}, R"({"profileId":"p","itemId":"i"})", true);

  v->lock();
  // The master password is given for this one call, so a locked vault can reveal a secret and
  // still be locked afterwards.
  EXPECT_EQ(v->reveal(pw.id, "correct horse")->view(), "pw");
  EXPECT_FALSE(v->status().unlocked);
  // The wording follows the kind: a key account lacks a passphrase, while a password account at
  // the end of the test lacks a password.
  EXPECT_EQ(v->reveal(key.id, "correct horse").error().display(), "No passphrase is saved.");
  EXPECT_EQ(v->reveal_private_key(key.id, "correct horse").error().display(), "No private key is saved in the vault.");
  EXPECT_EQ(v->reveal("nope", "wrong").error().kind(), error::Kind::WrongPassword);  // checked first
  EXPECT_EQ(v->reveal("nope", "correct horse").error().display(), "The account was not found in the vault.");
  EXPECT_EQ(v->reveal(linked.id, "correct horse").error().display(),
            "Passwords held in an external password manager can't be viewed in the vault.");
  // Unlocked first, so the refusal that follows comes from the link and not from the lock.
  ASSERT_TRUE(v->unlock("correct horse"));
  EXPECT_EQ(v->set_secret(linked.id, "x").error().display(),
            "Can't save to an account linked to an external password manager.");
  const auto cleared = *v->set_secret(pw.id, "");
  (void)cleared;
  EXPECT_EQ(v->reveal(pw.id, "correct horse").error().display(), "No password is saved.");
}

TEST_F(Accounts, RemovalKeepsTheOrderOfTheRest) {
  const auto a = save_password("s1", "a", "1");
  const auto b = save_password("s2", "b", "2");
  const auto c = save_password("s1", "c", "3");
  const auto d = save_password("s3", "d", "4");
  // The removed accounts are returned in list order, a before c, although b stood between them.
  const auto removed = *v->remove_for_server("s1");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].id, a.id);
  EXPECT_EQ(removed[1].id, c.id);
  const auto rest = v->list();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].id, b.id);
  EXPECT_EQ(rest[1].id, d.id);
  // Ids that do not exist are skipped, so only d is counted.
  EXPECT_EQ(v->remove({d.id, "nope"})->size(), 1u);
  v->lock();
  EXPECT_EQ(v->remove({b.id})->size(), 1u);  // needs no key
}

TEST_F(Accounts, WithoutAMasterPasswordNoSecretIsStoredOrHandedOut) {
  fixtures::Dir other;
  // A separate vault that never gets a master password, unlike the fixture's own.
  auto plain = fixtures::make_vault(other.path(), fixtures::memory_store());
  plain->load();
  EXPECT_TRUE(plain->list().empty());
  // Before any vault has been created the error is Locked; once the save below has created one,
  // the same kind of request gives MasterRequired.
  EXPECT_EQ(plain->get_secret("x").error().kind(), error::Kind::Locked);
  EXPECT_EQ(plain->clear_secret("x").error().display(), "The account was not found in the vault.");

  auto path_only = input("srv", "deploy", VaultKind::Key);
  // A key account with just a path has nothing to seal, so it can be saved without a master
  // password.
  path_only.key_path = "/k";
  const auto key = plain->save(std::move(path_only));
  ASSERT_TRUE(key) << key.error().display();  // creates the vault
  EXPECT_TRUE(std::filesystem::exists(other / "vault.json"));
  // One round for each sealed field: password, login password, private key. Each must be refused
  // even though the account's kind is Password.
  for (int which = 0; which < 3; ++which) {
    auto in = input("srv", "x", VaultKind::Password);
    if (which == 0) in.secret.emplace("pw");
    if (which == 1) in.login_password.emplace("otp");  // ignored by the kind, refused anyway
    if (which == 2) in.private_key.emplace("KEY");
    const auto refused = plain->save(std::move(in));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::Kind::MasterRequired);
    EXPECT_EQ(refused.error().display(), "The vault is locked. Set a master password to use saved passwords.");
  }
  EXPECT_EQ(plain->get_secret(key->id).error().kind(), error::Kind::MasterRequired);
  const auto paths = plain->paths_only(key->id);  // what a connection uses instead
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->key_path, "/k");
  EXPECT_EQ(paths->username, "deploy");
  EXPECT_EQ(paths->account_id, key->id);
  EXPECT_FALSE(plain->paths_only("x"));
  EXPECT_EQ(plain->set_secret(key->id, "x").error().kind(), error::Kind::MasterRequired);
  EXPECT_EQ(plain->reveal(key->id, "x").error().kind(), error::Kind::MasterRequired);
  EXPECT_EQ(plain->seal_aux("a", {}).error().kind(), error::Kind::MasterRequired);
  // Clearing stores nothing secret, so it is allowed here, as are marking as used, listing and
  // removing.
  EXPECT_TRUE(plain->clear_secret(key->id));
  plain->touch_used(key->id);
  EXPECT_TRUE(plain->list()[0].last_used_at);
  // The only account holds a path and no secret, so there is nothing that calls for a master
  // password.
  EXPECT_FALSE(plain->status().needs_master_setup);
  EXPECT_EQ(plain->remove({key->id})->size(), 1u);
}

TEST_F(Accounts, PathsOnlyForAccountsHoldingNothingSealedAlsoWhenLocked) {
  auto path_only = input("srv", "deploy", VaultKind::Key);
  path_only.key_path = "/k";
  path_only.cert_path = "/k-cert.pub";
  const auto key = *v->save(std::move(path_only));
  auto with_phrase = input("srv", "ops", VaultKind::Key);
  with_phrase.key_path = "/k";
  with_phrase.secret.emplace("phrase");
  const auto phrase = *v->save(std::move(with_phrase));
  const auto pw = save_password("srv", "root", "pw");
  v->lock();
  // Paths are not sealed, so they can be handed out while the vault is locked.
  const auto paths = v->paths_only(key.id);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->key_path, "/k");
  EXPECT_EQ(paths->cert_path, "/k-cert.pub");
  EXPECT_FALSE(paths->passphrase);
  // Something sealed belongs to each of these two accounts, so no result is given rather than one
  // that silently lacks it.
  EXPECT_FALSE(v->paths_only(phrase.id));
  EXPECT_FALSE(v->paths_only(pw.id));
}

TEST_F(Accounts, NeedsMasterSetupOnlyForSecretsOrKeys) {
  fixtures::Dir other;
  const auto weak = fixtures::unavailable_store();
  // Both vaults share one directory and one store. The loose one may save secrets without a master
  // password and so prepares the file that the strict one reads.
  auto loose = fixtures::make_vault(other.path(), weak, /*require_master=*/false);
  loose->load();
  auto cert = input("srv", "deploy", VaultKind::Key);
  cert.key_path = "/k";
  cert.login_password.emplace("otp");
  const auto key = *loose->save(std::move(cert));
  ASSERT_TRUE(loose->set_certificate(key.id, "cert", std::nullopt));

  auto strict = fixtures::make_vault(other.path(), weak);
  // A login password and a certificate are stored by now, but neither of them makes the setup
  // necessary.
  EXPECT_FALSE(strict->load().needs_master_setup);
  auto pw = input("srv", "root", VaultKind::Password);
  pw.secret.emplace("pw");
  ASSERT_TRUE(loose->save(std::move(pw)));
  // The other vault object wrote the file, so this one has to load again to see the password.
  const auto st = strict->load();
  EXPECT_TRUE(st.needs_master_setup);
  // Being unlocked is not enough: listing works, but secrets are still refused until a master
  // password is set.
  EXPECT_TRUE(st.unlocked);
  EXPECT_EQ(strict->list().size(), 2u);
  EXPECT_EQ(strict->get_secret(key.id).error().kind(), error::Kind::MasterRequired);
}

TEST_F(Accounts, LinkedAccountsKeepTheirLinkThroughEdits) {
  const auto linked = *v->link_external(NewAccount{"srv", "ext"}, R"({"profileId":"p","itemId":"i"})", true);
  // An edit that carries no secret is accepted, and the source and external details stay as they
  // were.
  auto note = input("srv", "ext", VaultKind::Password);
  note.id = linked.id;
  note.note = "from the manager";
  const auto edited = *v->save(std::move(note));
  EXPECT_EQ(edited.source, "external");
  EXPECT_EQ(edited.external->at("profileId"), "p");
  auto secret = input("srv", "ext", VaultKind::Password);
  secret.id = linked.id;
  // A local secret would compete with the linked one, so the save is refused, as is the change of
  // kind below.
  secret.secret.emplace("local");
  EXPECT_EQ(v->save(std::move(secret)).error().display(), external_linked_message());
  auto as_key = input("srv", "ext", VaultKind::Key);
  as_key.id = linked.id;
  as_key.key_path = "/k";
  EXPECT_EQ(v->save(std::move(as_key)).error().display(),
            "This account is linked to an external password manager. To use a local password, unlink it "
            "from the external password manager first.");
}

TEST_F(Accounts, UnknownKeysOfAnAccountSurviveASave) {
  const auto a = save_password("srv", "root", "pw");
  auto file = *orv_core::json::parse(fixtures::read(dir / "vault.json"));
  // Stands for a member this code does not know; a save has to write it back unchanged.
  file["accounts"][0]["fromLater"] = {{"x", 1}};
  // Sets a prefix that differs from the account's id. The new password below is sealed and opened
  // with it, so both steps have to agree on the prefix.
  file["accounts"][0]["aad"] = "legacy-id";
  fixtures::write(dir / "vault.json", file.dump());
  v->load();
  ASSERT_TRUE(v->unlock("correct horse"));
  auto edit = input("srv", "root", VaultKind::Password);
  edit.id = a.id;
  edit.secret.emplace("pw2");
  ASSERT_TRUE(v->save(std::move(edit)));
  const auto raw = stored(a.id);
  EXPECT_EQ(raw["fromLater"], Json({{"x", 1}}));
  EXPECT_EQ(raw["aad"], "legacy-id");
  EXPECT_EQ(v->get_secret(a.id)->password->view(), "pw2");  // sealed under the kept prefix
}

// The duplicate check and the insertion have to act as one step. If they did not, two threads
// could both find no such login and both add it.
TEST_F(Accounts, ConcurrentSavesOfOneLoginMakeOneAccount) {
  std::vector<std::thread> threads;
  // The counters are shared by all threads, hence atomic. A failure for another reason is counted
  // in neither, so 1 and 7 must account for all 8 saves.
  std::atomic<int> ok{0};
  std::atomic<int> duplicate{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto in = input("srv", "root", VaultKind::Password);
      in.secret.emplace("pw");
      const auto saved = v->save(std::move(in));
      if (saved) ++ok;
      else if (saved.error().display() == duplicate_account_message()) ++duplicate;
    });
  }
  // The threads refer to local variables of the test, so they must finish before the counts are
  // read and the scope ends.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(duplicate.load(), 7);
  EXPECT_EQ(v->list().size(), 1u);
}

}  // namespace
