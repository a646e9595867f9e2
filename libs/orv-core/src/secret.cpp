/*
 * Implements a growable byte buffer whose storage comes from secret_memory, so blocks arrive
 * zeroed and are zeroed again on release. Copies go through append(), which grows through
 * reserve(); the destructor and both assignments end the old contents through clear(). Throughout,
 * size_ stays within capacity_, and a null data_ goes with a capacity of zero.
 */
#include "orv_core/secret.hpp"

#include "orv_core/secret_memory.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orv_core {
namespace {

void wipe(std::uint8_t* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace

// No fill is needed: allocate() hands out zeroed memory, so the new bytes read as zero.
SecretBytes::SecretBytes(std::size_t size) {
  reserve(size);
  size_ = size;
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) { append(bytes); }

SecretBytes::SecretBytes(std::string_view bytes) { append(bytes); }

SecretBytes::SecretBytes(const SecretBytes& other) { append(other.span()); }

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    clear();
    append(other.span());
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { clear(); }

std::string_view SecretBytes::view() const {
  return {reinterpret_cast<const char*>(data_), size_};
}

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto* fresh = static_cast<std::uint8_t*>(secret_memory::allocate(capacity));
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  // The block goes back with the capacity it was allocated with, because release() derives its
  // size class or mapping length from that number.
  secret_memory::release(data_, capacity_);
  data_ = fresh;
  capacity_ = capacity;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // At least doubles: with 10 of 16 bytes used, appending 10 asks for max(20, 32) = 32.
  if (size_ + bytes.size() > capacity_) reserve(std::max(size_ + bytes.size(), 2 * capacity_));
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBytes::append(std::string_view bytes) {
  append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SecretBytes::truncate(std::size_t size) {
  if (size >= size_) return;
  // The block itself is kept, so the cut bytes would otherwise linger until clear().
  wipe(data_ + size, size_ - size);
  size_ = size;
}

void SecretBytes::clear() {
  secret_memory::release(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Lengths are compared openly; only the contents get the constant-time comparison.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orv_core
