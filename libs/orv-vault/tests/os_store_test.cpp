/*
 * Checks the OS secret stores from the inside out: sealing with a wrapping key, falling back to a
 * former key, and sending foreign blobs to the legacy reader. The stores run on memory backends
 * whose shared state the test can preset, make fail and read back, including a count of writes.
 * The last test uses the system store instead, with the session bus out of reach, and runs a vault
 * on top of it.
 */
#include "orv_vault/os.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "orv_i18n/message.hpp"

namespace {

using namespace orv_vault;
using fixtures::MemoryBackend;

// The span only points into the caller's characters, so they must outlive the call that uses it.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class OsStore : public testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  // The test and the backend hold the same object, so a key or failure put here is what the store
  // finds, and its writes show up here.
  std::shared_ptr<MemoryBackend::Shared> shared = std::make_shared<MemoryBackend::Shared>();
};

TEST_F(OsStore, SealsOpensAndCreatesTheKeyOnFirstSealOnly) {
  const auto store = fixtures::memory_store(shared);
  EXPECT_TRUE(store->is_available());
  EXPECT_EQ(store->backend(), "secret_service");

  // The magic is right and the blob is long enough, so the missing key is what makes this fail.
  // Opening must not create one, hence no write.
  const auto before = store->decrypt(bytes("ORS1 and then something long enough to open"));
  EXPECT_EQ(before.error().text, "The OS keyring has no vault wrapping key.");
  EXPECT_EQ(shared->writes, 0);

  const auto empty = store->encrypt({});
  ASSERT_TRUE(empty);
  // An empty plaintext still takes 32 bytes: 4 for the magic and 28 that sealing adds.
  EXPECT_EQ(empty->size(), 32u);
  EXPECT_EQ(std::string(empty->begin(), empty->begin() + 4), "ORS1");
  EXPECT_EQ(shared->writes, 1);
  EXPECT_TRUE(store->decrypt(*empty)->empty());

  const auto a = store->encrypt(bytes("data key"));
  const auto b = store->encrypt(bytes("data key"));
  // Equal plaintexts give different blobs, yet both open under the one key written by the first
  // seal.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(store->decrypt(*a)->view(), "data key");
  EXPECT_EQ(store->decrypt(*b)->view(), "data key");
  EXPECT_EQ(shared->writes, 1);
  EXPECT_FALSE(store->needs_rewrite(*a));

  // Any changed bit fails; so does a short blob with the magic.
  for (std::size_t at : {4u, 16u, 32u}) {
    auto bad = *a;
    bad[at] ^= 1;
    EXPECT_EQ(store->decrypt(bad).error().text, "The OS secure storage data couldn't be decrypted.");
  }
  // 20 bytes is less than the 32 of an empty seal, but the magic is intact, so the error is about
  // decryption and not about the format.
  const std::vector<std::uint8_t> short_blob(a->begin(), a->begin() + 20);
  EXPECT_EQ(store->decrypt(short_blob).error().text, "The OS secure storage data couldn't be decrypted.");
  EXPECT_EQ(store->decrypt(bytes("OR1")).error().text, "The format of the OS secure storage data is not recognized.");
  EXPECT_EQ(store->decrypt(bytes("XRS1xxxx")).error().text, "The format of the OS secure storage data is not recognized.");
}

TEST_F(OsStore, AKeyOfTheWrongLengthIsNeverOverwritten) {
  // This value has 16 bytes where a wrapping key has 32. Replacing it could destroy the only copy
  // of a key, so sealing and opening both report damage and write nothing.
  shared->value = SecretBytes(std::string_view("sixteen bytes..."));
  const auto store = fixtures::memory_store(shared);
  EXPECT_EQ(store->encrypt(bytes("x")).error().text, "The vault wrapping key in the OS keyring is damaged.");
  EXPECT_EQ(store->decrypt(bytes("ORS1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")).error().text,
            "The vault wrapping key in the OS keyring is damaged.");
  EXPECT_EQ(shared->writes, 0);
  EXPECT_EQ(shared->value->view(), "sixteen bytes...");
}

TEST_F(OsStore, AFailingBackendMakesTheStoreUnavailableForGood) {
  shared->fail = "keyring: no secret service";
  const auto store = fixtures::memory_store(shared);
  EXPECT_FALSE(store->is_available());
  EXPECT_EQ(store->backend(), "unavailable");
  EXPECT_EQ(store->encrypt(bytes("x")).error().text, "keyring: no secret service");
  // The backend would work again now, but the store keeps the result of its first probe.
  shared->fail.reset();
  EXPECT_FALSE(store->is_available());  // probed once
}

TEST_F(OsStore, ConcurrentFirstSealsMakeOneKey) {
  const auto store = fixtures::memory_store(shared);
  std::vector<std::thread> threads;
  std::vector<os::Bytes> blobs(8);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    // Each thread writes only its own element of a vector that is already at full size, so the
    // results need no lock.
    threads.emplace_back([&, i] { blobs[i] = *store->encrypt(bytes("k")); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->writes, 1);
  // If two threads had each made a key, blobs sealed under the overwritten one would fail to open
  // here.
  for (const auto& blob : blobs) EXPECT_EQ(store->decrypt(blob)->view(), "k");
}

TEST_F(OsStore, FallbackCarriesAFormerKeyForward) {
  auto former = std::make_shared<MemoryBackend::Shared>();
  former->value = SecretBytes(std::string(32, 'F'));
  os::FallbackBackend backend(std::make_unique<MemoryBackend>(shared), std::make_unique<MemoryBackend>(former));
  // The primary is empty, so the value comes from the former backend and is copied into the
  // primary on the way.
  EXPECT_EQ(backend.get()->value().view(), std::string(32, 'F'));
  EXPECT_EQ(shared->value->view(), std::string(32, 'F'));
  EXPECT_TRUE(former->value);  // left in place

  // A former value of another length is returned but not copied.
  auto primary = std::make_shared<MemoryBackend::Shared>();
  former->value = SecretBytes(std::string(31, 'F'));
  os::FallbackBackend short_one(std::make_unique<MemoryBackend>(primary), std::make_unique<MemoryBackend>(former));
  EXPECT_EQ(short_one.get()->value().size(), 31u);
  EXPECT_FALSE(primary->value);
  // The store gets the 31-byte value through the fallback and reports damage. It doesn't treat the
  // primary as empty and make a new key.
  os::KeyringOsStore store(std::make_unique<os::FallbackBackend>(std::make_unique<MemoryBackend>(primary),
                                                                 std::make_unique<MemoryBackend>(former)));
  EXPECT_EQ(store.encrypt(bytes("x")).error().text, "The vault wrapping key in the OS keyring is damaged.");

  // Nothing anywhere: nothing.
  auto none = std::make_shared<MemoryBackend::Shared>();
  os::FallbackBackend empty(std::make_unique<MemoryBackend>(none), std::make_unique<MemoryBackend>(none));
  // The outer result is a success and the inner optional is empty: finding no key is not a
  // failure.
  EXPECT_FALSE(empty.get()->has_value());
}

TEST_F(OsStore, MigratingStoreSendsForeignBlobsToTheLegacyReader) {
  const auto inner = fixtures::memory_store(shared);
  const os::MigratingOsStore store(inner, legacy::unsupported());
  const auto blob = store.encrypt(bytes("k"));
  EXPECT_EQ(store.decrypt(*blob)->view(), "k");
  EXPECT_FALSE(store.needs_rewrite(*blob));
  // A blob without the full ORS1 magic counts as foreign, even one that is cut short like "OR".
  // The error text is the legacy reader's, which shows where the blob went.
  for (std::string_view foreign : {"v10abcdef", "OR", ""}) {
    EXPECT_TRUE(store.needs_rewrite(bytes(foreign)));
    EXPECT_EQ(store.decrypt(bytes(foreign)).error().text,
              "Secrets saved by the earliest version of the program can't be opened on this system.");
  }
}

}  // namespace

namespace {

// With no Secret Service to answer, the program's store reports itself
// unavailable and the vault keeps its data key under the master password only.
TEST(SystemStore, WithoutASecretServiceTheVaultRestsOnItsMasterPassword) {
  orv_i18n::set_language("en");
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = before != nullptr ? before : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orv-vault-no-bus", 1);
  const auto store = os::KeyringOsStore::system();
  EXPECT_FALSE(store->is_available());
  EXPECT_EQ(store->backend(), "unavailable");

  fixtures::Dir dir;
  auto v = fixtures::make_vault(dir.path(), store);
  v->load();
  const auto created = v->unlock(std::nullopt);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_TRUE(created->os_storage_weak);
  ASSERT_TRUE(v->set_master_password(std::nullopt, "correct horse"));
  const auto file = *orv_core::json::parse(fixtures::read(dir / "vault.json"));
  // The store could not seal the data key, so the file must not claim that it did.
  EXPECT_EQ(file["osWrapped"], false);
  v->lock();
  EXPECT_FALSE(v->status().unlocked);
  EXPECT_TRUE(v->unlock("correct horse"));

  // The environment belongs to the whole process, so later tests need the old value back. A
  // variable that was unset is removed again, not left empty.
  if (before != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
