// Test helpers: a scratch folder, in-memory secret stores, and a way to make
// the vault's next file write fail (a plain file put where its folder was).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orv_vault/os.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "orv_vault/vault.hpp"
#include "test_support/scratch.hpp"

namespace fixtures {

namespace fs = std::filesystem;

using Dir = test_support::ScratchDir;
inline constexpr auto& write = test_support::write_file;
inline constexpr auto& read = test_support::read_file;

using orv_vault::fakes::MemoryBackend;
using orv_vault::fakes::memory_store;

// A store that reports itself unavailable, as when no Secret Service answers.
inline std::shared_ptr<orv_vault::os::KeyringOsStore> unavailable_store() {
  auto shared = std::make_shared<MemoryBackend::Shared>();
  shared->fail = "keyring: no secret service";
  return memory_store(shared);
}

// Cheap scrypt costs for tests that do not measure the derivation.
inline constexpr orv_vault::vault::KdfCost kFastKdf{1024, 8, 1};

// A clock that moves only when the test moves it, so a lock-out lasts
// exactly as long as the test says however slowly the calls run.
class StepClock {
 public:
  std::function<std::chrono::steady_clock::time_point()> source() const {
    return [at = at_] { return *at; };
  }
  void advance(std::chrono::milliseconds by) { *at_ += by; }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> at_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
};

inline std::unique_ptr<orv_vault::vault::Vault> make_vault(
    const fs::path& folder, std::shared_ptr<const orv_vault::os::OsSecretStore> store,
    bool require_master = true,
    std::chrono::milliseconds lockout = std::chrono::seconds(60), const StepClock* clock = nullptr) {
  orv_vault::vault::VaultOptions o;
  o.path = folder / "vault.json";
  o.store = std::move(store);
  o.kdf = kFastKdf;
  o.require_master = require_master;
  o.lockout_duration = lockout;
  if (clock) o.now = clock->source();
  return std::make_unique<orv_vault::vault::Vault>(std::move(o));
}

// While alive, the vault's folder is moved aside and a plain file stands in
// its place, so that every write below it fails (whoever runs the tests).
class BrokenFolder {
 public:
  explicit BrokenFolder(fs::path folder) : folder_(std::move(folder)), aside_(folder_.string() + ".aside") {
    fs::rename(folder_, aside_);
    write(folder_, "not a folder");
  }
  BrokenFolder(const BrokenFolder&) = delete;
  BrokenFolder& operator=(const BrokenFolder&) = delete;
  ~BrokenFolder() {
    fs::remove(folder_);
    fs::rename(aside_, folder_);
  }

 private:
  fs::path folder_;
  fs::path aside_;
};

// An account input with the common fields.
inline orv_vault::types::VaultAccountInput input(std::optional<std::string> server, std::string user,
                                                 orv_vault::types::VaultKind kind) {
  orv_vault::types::VaultAccountInput in;
  in.server_id = std::move(server);
  in.username = std::move(user);
  in.kind = kind;
  return in;
}

}  // namespace fixtures
