#include "orv_ssh/passphrase.hpp"

namespace orv_ssh::keys::passphrase {

// Every removal goes through SecretString, whose buffer is wiped over its
// whole allocation when it is replaced or destroyed. Nothing in these bodies
// throws while the lock is held except an allocation, and the guard releases
// the lock on that path too.

std::optional<orv_vault::SecretString> PassphraseCache::get(std::string_view cache_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(cache_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void PassphraseCache::put(std::string_view cache_id, const orv_vault::SecretString& passphrase) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(cache_id);
  if (it == entries_.end()) {
    entries_.emplace(std::string(cache_id), passphrase);
  } else {
    it->second = passphrase;
  }
}

void PassphraseCache::forget(std::string_view cache_id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(cache_id); it != entries_.end()) entries_.erase(it);
}

void PassphraseCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace orv_ssh::keys::passphrase
