// The container header's fields as read, before any of them is checked
// against the container's rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_store/portability/crypto.hpp"

namespace orv_store::portability::crypto::header {

struct Header {
  std::uint64_t version = 0;
  std::string alg;
  KdfCosts costs;
  std::string salt;
  std::string cipher;
  std::string nonce;
  // The bytes after the header (ciphertext and tag); absent in files written
  // before it was recorded.
  std::optional<std::uint64_t> length;
};

// Every field present with its type, in object or positional form; a repeated
// key, a number past 32 bits or anything after the value makes it unreadable.
// The optional "length" of the object form must be an unsigned integer.
std::optional<Header> read(std::string_view text);

// 8192 to 262144 KiB, 1 to 10 passes, 1 to 8 lanes.
bool costs_in_bounds(const KdfCosts& costs);

}  // namespace orv_store::portability::crypto::header
