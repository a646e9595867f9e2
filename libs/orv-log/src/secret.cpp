/*
 * Clears secret bytes and texts with OPENSSL_cleanse, which the compiler does not optimize away.
 */
#include "orv_log/secret.hpp"

#include <openssl/crypto.h>

namespace orv_log::secret {

WipedBytes& WipedBytes::operator=(const WipedBytes& other) {
  if (this != &other) {
    // The old bytes are cleared first, because the assignment may free or reuse their buffer as it
    // is.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void WipedBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace orv_log::secret
