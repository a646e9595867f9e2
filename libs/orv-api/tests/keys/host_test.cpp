// The shared core as passphrase host and its key operations, on a real vault
// in a scratch folder with keys made by ssh-keygen and openssl.
#include <gtest/gtest.h>

#include <functional>

#include "orv_api/api.hpp"
#include "orv_api/no_questions.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/keys.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "support.hpp"
#include "test_support/process.hpp"
#include "test_support/ssh_keys.hpp"

namespace {

namespace fs = std::filesystem;
using apitest::j;
using orv_api::Api;
using orv_core::Json;
using orv_vault::SecretString;
using orv_vault::types::CredentialSecret;
using orv_vault::types::VaultKind;
using test_support::read_file;
using test_support::run;

// One text for every call that needs the master password, so that what set_master sets is what
// unlocking and recovery present later.
constexpr std::string_view kMaster = "correct horse battery";

// Each test gets an Api opened on its own scratch folder, with audit and sink kept in memory, and
// two ed25519 pairs: one under the passphrase "pw", one without. No master password exists yet, so
// a test that stores anything secret calls set_master first.
class KeysHost : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    // Written before the Api opens the folder, since save_key files its accounts under the server
    // id ssh1.
    apitest::write_file(dir / "servers.json",
                        R"({"groups":[],"servers":[{"id":"ssh1","name":"web","host":"web.test","port":22}]})");
    orv_api::ApiOptions options = apitest::test_options(std::make_shared<apitest::MemoryAudit>());
    auto opened = Api::open_with(dir.path(), std::make_shared<apitest::MemorySink>(), std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    core = api->core();
    keys_dir = dir / "keys";
    fs::create_directories(keys_dir);
    locked = test_support::make_key(keys_dir, "id_locked", "ed25519", "pw");
    plain = test_support::make_key(keys_dir, "id_plain", "ed25519");
    ASSERT_FALSE(locked.public_line.empty());
    ASSERT_FALSE(plain.public_line.empty());
  }
  void TearDown() override {
    // Null when SetUp stopped at a failed open and after a test has reset it; gtest runs TearDown
    // in both cases.
    if (api) api->shutdown();
  }

  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call_from("main", channel, std::move(args));
  }
  // ASSERT_TRUE leaves only this helper: a failure is recorded, but the calling test goes on.
  void set_master() { ASSERT_TRUE(call("vault:setMaster", {nullptr, std::string(kMaster)})); }
  // A key account of server ssh1 for `user`; the saved summary.
  Json save_key(std::string_view user, std::optional<std::string> text, std::optional<std::string> path = {}) {
    Json in = Json::object();
    in["serverId"] = "ssh1";
    in["username"] = std::string(user);
    in["kind"] = "key";
    // Only what is given becomes a member, so one helper saves a pasted key as well as a mere
    // reference to a file.
    if (text) in["privateKey"] = *text;
    if (path) in["keyPath"] = *path;
    auto saved = call("vault:save", {in});
    EXPECT_TRUE(saved) << saved.error().message;
    return saved.value_or(Json());
  }
  // The account's summary as the vault holds it now.
  Json summary(const Json& saved) {
    // Lists the vault afresh, because the reply to vault:save can't show a description filled in
    // or removed afterwards.
    for (const auto& info : core->vault->list()) {
      if (info.id == saved["id"].get<std::string>()) return core->info_json(info);
    }
    return Json();
  }
  // The id comes from the key's content and not from its path, so a pasted key and a file with the
  // same text share one cache entry.
  std::string cache_id_of(const fs::path& key) { return orv_ssh::keys::load::cache_id(read_file(key)); }

  apitest::TempDir dir;
  std::shared_ptr<Api> api;
  // Shares ownership, so the core and its cache outlive api.reset().
  std::shared_ptr<orv_api::Core> core;
  fs::path keys_dir;
  test_support::KeyPair locked;
  test_support::KeyPair plain;
};

TEST_F(KeysHost, CoreStoresOnlyUnderAMasterPassword) {
  EXPECT_TRUE(core->can_ask());
  EXPECT_FALSE(core->can_store());
  set_master();
  EXPECT_TRUE(core->can_store());

  const Json account = save_key("ann", read_file(locked.private_path));
  const std::string id = account["id"];
  // The passphrase lands in the account's own secret beside the key. Reading it back with
  // get_secret proves the vault holds it, which a look at the cache would not.
  ASSERT_TRUE(core->store(id, SecretString("pw")));
  auto credential = core->vault->get_secret(id);
  ASSERT_TRUE(credential);
  ASSERT_TRUE(credential->passphrase);
  EXPECT_EQ(credential->passphrase->view(), "pw");

  auto missing = core->store("no-such-account", SecretString("pw"));
  ASSERT_FALSE(missing);
  // Compared with the vault's own error text: store must hand on the vault's refusal unchanged.
  EXPECT_EQ(missing.error(), core->vault->get_secret("no-such-account").error().display());
}

TEST_F(KeysHost, BatchHostSharesTheCacheButNeverAsksOrSaves) {
  orv_api::keys::NoQuestions batch(core);
  // Addresses are compared, not contents: a passphrase cached through the core must be visible to
  // the batch host at once.
  EXPECT_EQ(&batch.cache(), &core->cache());
  EXPECT_FALSE(batch.can_ask());
  EXPECT_FALSE(batch.can_store());
  auto refused = batch.store("acc", SecretString("pw"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Batch run does not save credentials.");
  // The refusal is worded when store is called, so the same host object changes language with the
  // setting.
  orv_i18n::set_language("ko");
  EXPECT_EQ(batch.store("acc", SecretString("pw")).error(), "일괄 실행에서는 저장하지 않습니다.");
  // The language is set by a free function and belongs to no fixture, so it is put back by hand.
  orv_i18n::set_language("en");
}

TEST_F(KeysHost, KeyNeedsPassphrase) {
  auto key_credential = [](std::optional<std::string> text, std::optional<std::string> path = {}) {
    CredentialSecret c;
    c.kind = VaultKind::Key;
    if (text) c.private_key = SecretString(*text);
    c.key_path = std::move(path);
    return c;
  };
  const std::string locked_text = read_file(locked.private_path);
  // Carries the encrypted key text on purpose, so that the account kind alone has to decide the
  // answer.
  CredentialSecret password = key_credential(locked_text);
  password.kind = VaultKind::Password;
  CredentialSecret stored_wrong = key_credential(locked_text);
  stored_wrong.passphrase = SecretString("not it");
  CredentialSecret empty_stored = key_credential(locked_text);
  empty_stored.passphrase = SecretString("");
  struct Case {
    const char* name;
    CredentialSecret credential;
    bool needs;
  };
  const Case cases[] = {
      {"password account", std::move(password), false},
      {"stored passphrase, even a wrong one", std::move(stored_wrong), false},
      {"empty stored passphrase counts as none", std::move(empty_stored), true},
      {"plain key", key_credential(read_file(plain.private_path)), false},
      {"encrypted text", key_credential(locked_text), true},
      {"encrypted file", key_credential(std::nullopt, locked.private_path.string()), true},
      {"unreadable file", key_credential(std::nullopt, (keys_dir / "none").string()), false},
      {"not a key", key_credential("hello"), false},
      {"no key at all", key_credential(std::nullopt), false},
  };
  // Runs while the cache holds nothing for the locked key. An entry made earlier would turn the
  // two encrypted cases to false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core->key_needs_passphrase(c.credential), c.needs);
  }
  // A passphrase typed earlier in an interactive session serves the batch.
  core->cache().put(cache_id_of(locked.private_path), SecretString("pw"));
  EXPECT_FALSE(core->key_needs_passphrase(key_credential(locked_text)));
  EXPECT_FALSE(core->key_needs_passphrase(key_credential(std::nullopt, locked.private_path.string())));
}

TEST_F(KeysHost, RememberPassphraseDefaultReadsTheSettings) {
  const fs::path settings = core->settings.path();
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool remember;
  };
  // Only a JSON true switches the default on. A missing file, a missing member, a string or broken
  // JSON all fall back to false without an error.
  const Case cases[] = {
      {"no settings file", std::nullopt, false},
      {"auth without the member", R"({"auth":{"agentSource":"env"}})", false},
      {"member true", R"({"auth":{"rememberPassphrase":true}})", true},
      {"member not a bool", R"({"auth":{"rememberPassphrase":"yes"}})", false},
      {"unreadable settings", "{not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so no case sees the settings of the one before. Removing a
    // file that isn't there is no error for fs::remove.
    fs::remove(settings);
    if (c.file) apitest::write_file(settings, *c.file);
    // The same core must follow each rewrite of the file, from false to true and back, so an
    // answer kept from an earlier call would fail here.
    EXPECT_EQ(core->remember_passphrase_default(), c.remember);
  }
}

TEST_F(KeysHost, BackfillDescribesWhatIsReadableWithoutAPassphrase) {
  set_master();
  const fs::path pem_plain = keys_dir / "plain.pem";
  const fs::path pem_locked = keys_dir / "locked.pem";
  ASSERT_TRUE(run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                   pem_plain.string()}));
  // Wraps the same EC key as encrypted PKCS#8. That format encrypts the public half along with the
  // rest, whereas an encrypted OpenSSH key leaves it in clear text.
  ASSERT_TRUE(run({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:pw", "-in",
                   pem_plain.string(), "-out", pem_locked.string()}));
  const Json openssh_locked = save_key("a", read_file(locked.private_path));
  const Json pem_file = save_key("b", std::nullopt, pem_plain.string());
  const Json pem_enc = save_key("c", read_file(pem_locked));
  const Json broken = save_key("d", std::nullopt, (keys_dir / "gone").string());

  ASSERT_TRUE(call("vault:list"));
  const Json described = summary(openssh_locked)["key"];
  EXPECT_EQ(described["type"], "ssh-ed25519");
  EXPECT_EQ(described["encrypted"], true);
  EXPECT_FALSE(described.contains("passphraseStored"));
  // The fingerprint shown to the user and the id in the passphrase cache are the same string for
  // this key.
  EXPECT_EQ(described["fingerprint"], cache_id_of(locked.private_path));
  const Json from_file = summary(pem_file)["key"];
  EXPECT_EQ(from_file["type"], "ecdsa-sha2-nistp256");
  EXPECT_EQ(from_file["bits"], 256);
  EXPECT_EQ(from_file["encrypted"], false);
  // When nothing could be read, the member is left out and not set to null: here the passphrase
  // hides everything, below the file doesn't exist.
  EXPECT_FALSE(summary(pem_enc).contains("key"));
  EXPECT_FALSE(summary(broken).contains("key"));
}

TEST_F(KeysHost, LockedVaultDescribesOnlyKeyFiles) {
  set_master();
  const Json pasted = save_key("a", read_file(plain.private_path));
  // Takes away whatever description saving filled in, so that one seen later must come from the
  // unlock.
  ASSERT_TRUE(core->vault->set_key_meta(pasted["id"].get<std::string>(), std::nullopt));
  const Json from_file = save_key("b", std::nullopt, plain.private_path.string());
  ASSERT_TRUE(call("vault:lock"));
  // Run while the vault is locked: the pasted key's text is out of reach, so its account has to
  // stay without a description.
  core->backfill_key_meta();
  EXPECT_FALSE(summary(pasted).contains("key"));
  EXPECT_EQ(summary(from_file)["key"]["type"], "ssh-ed25519");  // a file needs nothing opened
  ASSERT_TRUE(call("vault:unlock", {std::string(kMaster)}));
  EXPECT_TRUE(summary(pasted).contains("key"));  // unlocking fills it in
}

TEST_F(KeysHost, CacheIsClearedWhenTheVaultChanges) {
  set_master();
  auto& cache = core->cache();
  struct Case {
    const char* name;
    std::function<void()> action;
    bool clears;
  };
  // The cases share one vault and run in this order, each starting where the last one ended.
  // Locking leaves the vault locked, which is why resetting unlocks it first.
  const std::vector<Case> cases = {
      {"saving a key file reference", [&] { (void)save_key("p", std::nullopt, "/some/key"); }, false},
      {"saving a key", [&] { (void)save_key("k", read_file(plain.private_path)); }, true},
      {"removing an account",
       [&] {
         const Json a = save_key("r", std::nullopt, "/r");
         // Put again after the preparing call, so that the entry is surely there when the removal
         // runs and only the removal can have cleared it.
         cache.put("x", SecretString("pw"));
         ASSERT_TRUE(call("vault:remove", {Json::array({a["id"]})}));
       },
       true},
      {"recovering",
       [&] {
         auto created = call("vault:recoveryCreate", {std::string(kMaster), "first-set"});
         ASSERT_TRUE(created) << created.error().message;
         const std::string code = (*created)["code"];
         cache.put("x", SecretString("pw"));
         ASSERT_TRUE(call("vault:recover", {code, std::string(kMaster)}));
       },
       true},
      {"locking", [&] { ASSERT_TRUE(call("vault:lock")); }, true},
      {"resetting",
       [&] {
         ASSERT_TRUE(call("vault:unlock", {std::string(kMaster)}));
         cache.put("x", SecretString("pw"));
         ASSERT_TRUE(call("vault:reset", {true}));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache.put("x", SecretString("pw"));
    c.action();
    // Saving a reference has clears set to false, so "x" must still be found; for the other cases
    // it must be gone.
    EXPECT_EQ(cache.get("x").has_value(), !c.clears);
  }
  cache.put("x", SecretString("pw"));
  api->shutdown();
  EXPECT_FALSE(cache.get("x"));
  // Keeps TearDown from shutting the Api down a second time.
  api.reset();
}

}  // namespace
