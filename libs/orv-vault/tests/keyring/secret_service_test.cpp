// The Secret Service store against a real gnome-keyring-daemon with an
// unlocked login keyring. The binary runs under dbus-run-session (see
// CMakeLists.txt); the daemon keeps its keyrings in a scratch folder and is
// stopped when the suite ends. Nothing runs when another Secret Service
// already answers on the bus: that would be the user's own keyring.
#include <libsecret/secret.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault/vault.hpp"
#include "orv_vault_testing/keyring_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_vault;

class SecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { skip_reason = daemon_.start(orv_vault::testing::KeyringDaemon::Keyring::Unlocked); }
  static void TearDownTestSuite() {
    daemon_.stop();
    secret_service_disconnect();
  }
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
  }

  static std::string unique(std::string_view base) {
    static int counter = 0;
    return std::string(base) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }

  static inline orv_vault::testing::KeyringDaemon daemon_;
  static inline std::string skip_reason;
};

TEST_F(SecretService, AnItemHoldsRawBytesAndIsReplacedInPlace) {
  const auto keyring = os::SystemKeyring::with_names(unique("VarnhelmTest"), "vault-wrap-key");
  EXPECT_EQ(keyring->label(), "secret_service");
  const auto missing = keyring->get();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9);  // holds a zero byte
  ASSERT_TRUE(keyring->set(key));
  auto read = keyring->get();
  ASSERT_TRUE(read && read->has_value());
  EXPECT_TRUE(equal((*read)->span(), key));

  key[0] = 0xFF;
  ASSERT_TRUE(keyring->set(key));
  read = keyring->get();
  EXPECT_TRUE(equal((*read)->span(), key));
}

TEST_F(SecretService, TheProgramsStoreSealsAndAnotherProcessOpens) {
  const auto store = os::KeyringOsStore::system();
  EXPECT_TRUE(store->is_available());
  EXPECT_EQ(store->backend(), "secret_service");
  const std::vector<std::uint8_t> plain = {1, 2, 3, 0, 4};
  const auto blob = store->encrypt(plain);
  ASSERT_TRUE(blob) << blob.error().text;

  // A new store has no cached key: it reads the one the first one created.
  const auto fresh = os::KeyringOsStore::system();
  const auto opened = fresh->decrypt(*blob);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_TRUE(equal(opened->span(), plain));
  const auto stored = os::SystemKeyring::with_names("Varnhelm", "vault-wrap-key")->get();
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->size(), 32u);
}

TEST_F(SecretService, AFormerProductsKeyIsCarriedForward) {
  const auto current = unique("Current");
  const auto former = unique("Former");
  std::vector<std::uint8_t> key(32, 0x42);
  ASSERT_TRUE(os::SystemKeyring::with_names(former, "vault-wrap-key")->set(key));
  os::KeyringOsStore store(std::make_unique<os::FallbackBackend>(
      os::SystemKeyring::with_names(current, "vault-wrap-key"), os::SystemKeyring::with_names(former, "vault-wrap-key")));
  const auto blob = store.encrypt(std::vector<std::uint8_t>{7});
  ASSERT_TRUE(blob);
  const auto copied = os::SystemKeyring::with_names(current, "vault-wrap-key")->get();
  ASSERT_TRUE(copied && copied->has_value());
  EXPECT_TRUE(equal((*copied)->span(), key));
  EXPECT_TRUE(os::SystemKeyring::with_names(former, "vault-wrap-key")->get()->has_value());
}

TEST_F(SecretService, AVaultWithoutMasterPasswordOpensThroughTheKeyring) {
  char tmpl[] = "/tmp/orv-vault-data-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path data = tmpl;
  const auto store = std::make_shared<os::MigratingOsStore>(os::KeyringOsStore::system(), legacy::unsupported());
  {
    auto v = vault::Vault::with_kdf(data / "vault.json", store, {1024, 8, 1});
    v->load();
    const auto st = v->unlock(std::nullopt);
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_EQ(st->os_backend, "secret_service");
    EXPECT_FALSE(st->os_storage_weak);
    EXPECT_FALSE(st->os_unavailable_reason);
    // The keyring seals the data key, yet secrets wait for a master password
    // (the program's master requirement); a key file path does not.
    types::VaultAccountInput password;
    password.server_id = "srv";
    password.username = "root";
    password.kind = types::VaultKind::Password;
    password.secret.emplace("pw");
    const auto refused = v->save(std::move(password));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::Kind::MasterRequired);
    types::VaultAccountInput key;
    key.server_id = "srv";
    key.username = "deploy";
    key.kind = types::VaultKind::Key;
    key.key_path = "~/.ssh/id_ed25519";
    const auto saved = v->save(std::move(key));
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(v->paths_only(saved->id)->key_path, "~/.ssh/id_ed25519");
  }
  auto again = vault::Vault::with_kdf(data / "vault.json", os::KeyringOsStore::system(), {1024, 8, 1});
  EXPECT_TRUE(again->load().unlocked);
  fs::remove_all(data);
}

}  // namespace
