// Test doubles of the operating system's secret store: a wrapping key kept in
// memory instead of the desktop's keyring. Header-only; linked by tests
// through the orv-vault-testing target.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "orv_vault/os.hpp"

namespace orv_vault::fakes {

// Counts its writes; every call fails with `fail` while it is set.
class MemoryBackend final : public os::SecretBackend {
 public:
  struct Shared {
    std::mutex mutex;
    std::optional<SecretBytes> value;
    std::optional<std::string> fail;
    int writes = 0;
  };

  explicit MemoryBackend(std::shared_ptr<Shared> shared = std::make_shared<Shared>())
      : shared_(std::move(shared)) {}

  std::string label() const override { return "secret_service"; }
  std::expected<std::optional<SecretBytes>, std::string> get() const override {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->fail) return std::unexpected(*shared_->fail);
    return shared_->value;
  }
  std::expected<void, std::string> set(std::span<const std::uint8_t> secret) const override {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->fail) return std::unexpected(*shared_->fail);
    shared_->value = SecretBytes(secret);
    ++shared_->writes;
    return {};
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// A secret store over a fresh in-memory backend, or over `shared`.
inline std::shared_ptr<os::KeyringOsStore> memory_store(
    std::shared_ptr<MemoryBackend::Shared> shared = std::make_shared<MemoryBackend::Shared>()) {
  return std::make_shared<os::KeyringOsStore>(std::make_unique<MemoryBackend>(std::move(shared)));
}

}  // namespace orv_vault::fakes
