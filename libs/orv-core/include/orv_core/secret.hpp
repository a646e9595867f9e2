// Buffers for secret material (keys, passwords, opened secrets). The bytes live
// in secret memory only (pages kept out of core dumps, see secret_memory.hpp),
// never in a small-string buffer a move would leave behind, and are
// overwritten with zeros before their memory is released or replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orv_core {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zero-filled
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  explicit SecretBytes(std::string_view bytes);
  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view view() const;

  // Appends; bytes that do not fit move to a larger buffer and the old one is
  // wiped.
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view bytes);
  // Keeps the first `size` bytes and wipes the rest.
  void truncate(std::size_t size);
  // Wipes and releases the buffer.
  void clear();

 private:
  void reserve(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Byte-for-byte equality in time that depends only on the lengths.
bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// A secret text (UTF-8) in a SecretBytes.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : bytes_(text) {}
  explicit SecretString(SecretBytes bytes) : bytes_(std::move(bytes)) {}

  std::string_view view() const { return bytes_.view(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> span() const { return bytes_.span(); }
  const SecretBytes& bytes() const { return bytes_; }
  SecretBytes& bytes() { return bytes_; }

  friend bool operator==(const SecretString& a, const SecretString& b) {
    return equal(a.span(), b.span());
  }

 private:
  SecretBytes bytes_;
};

}  // namespace orv_core
