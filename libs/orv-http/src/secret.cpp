/*
 * Keeps sensitive text in a heap buffer that is zeroed before it is freed. Moving hands the buffer
 * over without leaving a second copy.
 */
#include "orv_http/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace orv_http {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

Secret::Secret(std::string_view text) : data_(std::make_unique<char[]>(text.size() + 1)), size_(text.size()) {
  std::memcpy(data_.get(), text.data(), text.size());
  data_[size_] = '\0';
}

Secret& Secret::operator=(const Secret& other) {
  // The copy is made first and then moved in, so a failed allocation leaves the old text in place.
  if (this != &other) *this = Secret(other.view());
  return *this;
}

Secret::Secret(Secret&& other) noexcept : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Secret::~Secret() { wipe(); }

// Does nothing on an empty or moved-from object, so calling it again is harmless.
void Secret::wipe() {
  if (data_) orv_http::wipe(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace orv_http
