// The store on desktops whose keyring cannot be used without the user: none
// made yet (a fresh machine) or a locked one. Using the store must never open
// the desktop's password prompt: no keyring is created or unlocked, and the
// store counts as unavailable, which the vault answers with its own path.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault/vault.hpp"
#include "orv_vault_testing/keyring_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_vault;
using orv_vault::testing::KeyringDaemon;
using orv_vault::testing::SecretServiceCalls;
using orv_vault::testing::asking_calls;

// libsecret hands out a GObject reference that the caller owns, and g_object_unref gives it back.
// unique_ptr skips its deleter for null, so a failed lookup needs no check here.
struct ServiceUnref {
  void operator()(SecretService* s) const { g_object_unref(s); }
};
struct CollectionUnref {
  void operator()(SecretCollection* c) const { g_object_unref(c); }
};

std::unique_ptr<SecretService, ServiceUnref> service() {
  return std::unique_ptr<SecretService, ServiceUnref>(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr));
}

// Null stands for a service that can't be reached as well as for a default alias with no
// collection, because the error argument is left null. A caller must test the result before using
// it.
std::unique_ptr<SecretCollection, CollectionUnref> default_collection() {
  auto svc = service();
  if (!svc) return nullptr;
  return std::unique_ptr<SecretCollection, CollectionUnref>(
      secret_collection_for_alias_sync(svc.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr));
}

// Each call wraps a new MigratingOsStore around the system keyring store, so a vault opened with
// it stands for a fresh program start that must go back to the keyring.
std::shared_ptr<os::OsSecretStore> program_store() {
  return std::make_shared<os::MigratingOsStore>(os::KeyringOsStore::system(), legacy::unsupported());
}

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orv-vault-data-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Each keyring state instantiates its own class, and with it its own static daemon and skip
// reason, so the two suites don't share a daemon. A non-empty reason from start() skips the tests
// of that suite.
template <KeyringDaemon::Keyring kKeyring>
class KeyringSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { skip_reason = daemon_.start(kKeyring); }
  static void TearDownTestSuite() {
    daemon_.stop();
    // libsecret caches one service proxy per process. Dropping it here keeps the next suite from
    // talking to the daemon that was just stopped.
    secret_service_disconnect();
  }
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    orv_i18n::set_language("en");
    ASSERT_TRUE(calls.start()) << "the session bus refused a monitor";
  }

  static inline KeyringDaemon daemon_;
  static inline std::string skip_reason;
  SecretServiceCalls calls;
};

using NoKeyring = KeyringSuite<KeyringDaemon::Keyring::None>;
using LockedKeyring = KeyringSuite<KeyringDaemon::Keyring::Unlocked>;

TEST_F(NoKeyring, TheStoreIsUnavailableAndMakesNoKeyring) {
  const auto store = os::KeyringOsStore::system();
  EXPECT_FALSE(store->is_available());
  EXPECT_EQ(store->backend(), "unavailable");
  // Sealing is the call that would create a missing wrapping key, and so the one that could lead
  // to a new keyring.
  const auto sealed = store->encrypt(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().text, "keyring: there is no default keyring");
  EXPECT_EQ(store->unavailable_reason(), "keyring: there is no default keyring");  // for the status and diagnostics
  // This goes round the store and its availability check, so the keyring class itself has to
  // refuse the write.
  const auto written = os::SystemKeyring::with_names("Varnhelm", "vault-wrap-key")->set(std::vector<std::uint8_t>(32, 7));
  ASSERT_FALSE(written);

  EXPECT_EQ(asking_calls(calls.seen_so_far()), std::vector<std::string>{});
  // The Secret Service answers "/" for an alias that no collection has, so this shows that no
  // default keyring was made.
  EXPECT_EQ(orv_vault::testing::default_keyring_path(), "/");
}

TEST_F(NoKeyring, AVaultIsMadeAndReopenedWithoutTheKeyring) {
  ScratchDir data;
  {
    auto v = vault::Vault::with_kdf(data.path() / "vault.json", program_store(), {1024, 8, 1});
    const auto loaded = v->load();
    EXPECT_EQ(loaded.os_backend, "unavailable");
    EXPECT_TRUE(loaded.os_storage_weak);
    EXPECT_EQ(loaded.to_json()["osUnavailableReason"], "keyring: there is no default keyring");
    const auto st = v->unlock(std::nullopt);
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_TRUE(st->unlocked);
  }
  auto again = vault::Vault::with_kdf(data.path() / "vault.json", program_store(), {1024, 8, 1});
  // load() alone opens the vault: no master password was set, and its data key can't depend on a
  // keyring that doesn't exist.
  EXPECT_TRUE(again->load().unlocked);

  EXPECT_EQ(asking_calls(calls.seen_so_far()), std::vector<std::string>{});
  EXPECT_EQ(orv_vault::testing::default_keyring_path(), "/");
}

TEST_F(LockedKeyring, ALockedKeyringIsNotUnlockedAndTheVaultSaysTheStoreIsUnavailable) {
  ScratchDir data;
  {
    // The daemon starts unlocked for this suite, so the first start can make a vault that uses the
    // keyring. The test locks the keyring only afterwards.
    auto v = vault::Vault::with_kdf(data.path() / "vault.json", program_store(), {1024, 8, 1});
    v->load();
    const auto st = v->unlock(std::nullopt);
    ASSERT_TRUE(st) << st.error().display();
    ASSERT_EQ(st->os_backend, "secret_service");
  }
  {
    auto svc = service();
    auto login = default_collection();
    ASSERT_TRUE(svc && login);
    // The list borrows the collection pointer. g_list_free releases the list nodes only, and login
    // still owns the collection.
    GList* objects = g_list_append(nullptr, login.get());
    GError* error = nullptr;
    secret_service_lock_sync(svc.get(), objects, nullptr, nullptr, &error);
    g_list_free(objects);
    // The message is streamed only when the assertion fails, so a null error is never
    // dereferenced.
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_TRUE(secret_collection_get_locked(login.get()));
  }
  // Calls up to here belong to the preparation, the lock among them. Only what is recorded after
  // this count is judged below.
  const auto before = calls.seen_so_far().size();

  // A later start: new stores, nothing cached.
  const auto store = os::KeyringOsStore::system();
  EXPECT_FALSE(store->is_available());
  EXPECT_FALSE(os::SystemKeyring::with_names("Varnhelm", "vault-wrap-key")->set(std::vector<std::uint8_t>(32, 1)));
  auto v = vault::Vault::with_kdf(data.path() / "vault.json", program_store(), {1024, 8, 1});
  const auto loaded = v->load();
  EXPECT_FALSE(loaded.unlocked);
  EXPECT_EQ(loaded.os_backend, "unavailable");
  EXPECT_EQ(loaded.os_unavailable_reason, "keyring: the keyring that holds the key is locked");
  // The same call succeeded in the first block, when there was no vault yet. Now the file exists
  // and depends on the locked keyring, so unlocking must fail and not start over.
  const auto st = v->unlock(std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), orv_i18n::Msg("be.vault.osUnavailable").render());

  const auto after = calls.seen_so_far();
  EXPECT_EQ(asking_calls(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end())),
            std::vector<std::string>{});
  auto login = default_collection();
  ASSERT_TRUE(login);
  // A new lookup shows the state after all the attempts: still locked, so none of them unlocked
  // the keyring.
  EXPECT_TRUE(secret_collection_get_locked(login.get()));
}

}  // namespace
