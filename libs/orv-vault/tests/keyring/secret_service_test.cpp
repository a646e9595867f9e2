// The Secret Service store against a real gnome-keyring-daemon. The binary
// runs under dbus-run-session (see CMakeLists.txt); the daemon keeps its
// keyrings in a scratch folder and is stopped when the tests end. Nothing runs
// when another Secret Service already answers on the bus: that would be the
// user's own keyring.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault/vault.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orv_vault;

bool secrets_owned() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned == TRUE;
}

std::string find_daemon() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const auto candidate = fs::path(dirs.substr(start, end - start)) / "gnome-keyring-daemon";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// One private daemon for the whole binary.
class KeyringDaemon : public testing::Environment {
 public:
  static inline std::string skip_reason;

  void SetUp() override {
    const auto daemon = find_daemon();
    if (daemon.empty()) {
      skip_reason = "gnome-keyring-daemon is not installed";
      return;
    }
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      skip_reason = "no session bus; run under dbus-run-session";
      return;
    }
    if (secrets_owned()) {
      skip_reason = "another Secret Service answers on this bus";
      return;
    }
    char tmpl[] = "/tmp/orv-vault-keyring-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      skip_reason = "no scratch folder";
      return;
    }
    home_ = tmpl;
    fs::create_directories(home_ / "data");
    fs::create_directories(home_ / "run");
    ::chmod((home_ / "run").c_str(), 0700);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
          entry.starts_with("XDG_RUNTIME_DIR=")) {
        continue;
      }
      env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + home_.string());
    env_text.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      skip_reason = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string arg0 = daemon, a1 = "--foreground", a2 = "--unlock", a3 = "--components=secrets";
    char* argv[] = {arg0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    const int spawned = posix_spawn(&pid_, daemon.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
      ::close(in[1]);
      skip_reason = "gnome-keyring-daemon did not start";
      pid_ = -1;
      return;
    }
    constexpr std::string_view kPassword = "login keyring password";
    (void)!::write(in[1], kPassword.data(), kPassword.size());
    ::close(in[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!secrets_owned()) {
      if (std::chrono::steady_clock::now() > deadline) {
        skip_reason = "gnome-keyring-daemon did not register on the bus";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!home_.empty()) {
      std::error_code ec;
      fs::remove_all(home_, ec);
    }
  }

 private:
  pid_t pid_ = -1;
  fs::path home_;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new KeyringDaemon);

class SecretService : public testing::Test {
 protected:
  void SetUp() override {
    if (!KeyringDaemon::skip_reason.empty()) GTEST_SKIP() << KeyringDaemon::skip_reason;
  }

  static std::string unique(std::string_view base) {
    static int counter = 0;
    return std::string(base) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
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
  }
  auto again = vault::Vault::with_kdf(data / "vault.json", os::KeyringOsStore::system(), {1024, 8, 1});
  EXPECT_TRUE(again->load().unlocked);
  fs::remove_all(data);
}

}  // namespace
