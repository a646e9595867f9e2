// Secret bytes and the sealing interface the log keys and the syslog key
// passphrase are stored through. The program hands in an adapter over the
// operating system's secret store; tests use an in-memory one.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv_log::secret {

using Bytes = std::vector<std::uint8_t>;

// Bytes that are overwritten with zeros whenever they are released or
// replaced. Copies are independent and wiped on their own.
class WipedBytes {
 public:
  WipedBytes() = default;
  explicit WipedBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit WipedBytes(std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()),
               reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()) {}
  explicit WipedBytes(std::size_t size) : bytes_(size, 0) {}
  WipedBytes(const WipedBytes&) = default;
  WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  WipedBytes& operator=(const WipedBytes& other);
  WipedBytes& operator=(WipedBytes&& other) noexcept;
  ~WipedBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  void wipe();

 private:
  Bytes bytes_;
};

// Overwrites the text's bytes with zeros and empties it.
void wipe(std::string& text);

// Seals small secrets so that only the same user on the same machine can open
// them again. Shared between threads; implementations lock for themselves.
// Errors are display texts in the interface language.
class Sealer {
 public:
  virtual ~Sealer() = default;

  virtual bool is_available() const = 0;
  virtual std::expected<Bytes, std::string> seal(std::span<const std::uint8_t> plaintext) const = 0;
  virtual std::expected<WipedBytes, std::string> open(std::span<const std::uint8_t> blob) const = 0;
};

}  // namespace orv_log::secret
