/*
 * Reads a container header from JSON text into typed fields, and tests key derivation costs
 * against fixed bounds. The read checks presence and type only and does not call costs_in_bounds,
 * so a caller has to do that before using the costs.
 */
#include "header.hpp"

#include <limits>

#include "orv_core/json.hpp"

namespace orv_store::portability::crypto::header {
namespace {

using orv_core::Json;

// One field of an object or positional array, by key or index.
const Json* field(const Json& v, const char* key, std::size_t index) {
  if (v.is_array()) return index < v.size() ? &v[index] : nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool take_u32(const Json* v, std::uint32_t& out) {
  if (v == nullptr || !v->is_number_unsigned()) return false;
  const auto n = v->get<std::uint64_t>();
  // 4294967295 is taken; 4294967296 is refused, where the cast alone would wrap it to 0.
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

bool take_text(const Json* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool is_record(const Json& v, std::size_t fields) {
  // An array must have exactly this many elements, while an object may carry further members.
  return v.is_object() || (v.is_array() && v.size() == fields);
}

}  // namespace

bool costs_in_bounds(const KdfCosts& c) {
  return c.m >= 8192 && c.m <= 262144 && c.t >= 1 && c.t <= 10 && c.p >= 1 && c.p <= 8;
}

std::optional<Header> read(std::string_view text) {
  auto parsed = orv_core::json::parse_strict(text);
  if (!parsed || !is_record(*parsed, 4)) return std::nullopt;
  const Json& h = *parsed;
  Header out;
  std::uint32_t version = 0;
  const Json* kdf = field(h, "kdf", 1);
  // The order matters: kdf is tested for null and for its shape before its fields are looked up,
  // and the chain stops at the first failure.
  if (!take_u32(field(h, "formatVersion", 0), version) || kdf == nullptr || !is_record(*kdf, 5) ||
      !take_text(field(*kdf, "alg", 0), out.alg) || !take_u32(field(*kdf, "m", 1), out.costs.m) ||
      !take_u32(field(*kdf, "t", 2), out.costs.t) || !take_u32(field(*kdf, "p", 3), out.costs.p) ||
      !take_text(field(*kdf, "salt", 4), out.salt) || !take_text(field(h, "cipher", 2), out.cipher) ||
      !take_text(field(h, "nonce", 3), out.nonce)) {
    return std::nullopt;
  }
  // The array form has no position for a length, so it is looked for in an object only.
  if (h.is_object()) {
    if (const auto it = h.find("length"); it != h.end()) {
      if (!it->is_number_unsigned()) return std::nullopt;
      out.length = it->get<std::uint64_t>();
    }
  }
  out.version = version;
  return out;
}

}  // namespace orv_store::portability::crypto::header
