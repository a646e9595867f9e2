// KeyMeta: built from a public key, written as an object, read from an
// object or an array by position.
#include "orv_ssh/key_meta.hpp"

#include <array>
#include <bit>
#include <limits>

#include "orv_core/utf8.hpp"
#include "orv_ssh/cert.hpp"
#include "text.hpp"
#include "wire.hpp"

namespace orv_ssh::keys::meta {
namespace {

using orv_core::Json;

constexpr std::array<std::string_view, 7> kMembers{"type",      "bits",           "fingerprint", "comment",
                                                   "encrypted", "passphraseStored", "cert"};
constexpr std::size_t kRequiredInArray = 5;

std::optional<std::uint32_t> rsa_bits(std::string_view public_blob) {
  wire::Reader r(public_blob);
  if (!r.string(256) || !r.mpint(public_blob.size())) return std::nullopt;  // type, e
  const auto n = r.mpint(public_blob.size());
  if (!n || n->empty()) return std::nullopt;
  const auto top = static_cast<unsigned char>(n->front());
  const std::uint64_t bits = (n->size() - 1) * 8 + static_cast<std::uint64_t>(std::bit_width(top));
  if (bits > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(bits);
}

std::optional<std::uint32_t> bits_of(std::string_view type, std::string_view public_blob) {
  if (type == "ssh-rsa") return rsa_bits(public_blob);
  if (type == "ecdsa-sha2-nistp256") return 256;
  if (type == "ecdsa-sha2-nistp384") return 384;
  if (type == "ecdsa-sha2-nistp521") return 521;
  return std::nullopt;
}

// The longest valid UTF-8 prefix, trimmed; none when nothing is left.
std::optional<std::string> comment_of(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 0;
    if (orv_core::utf8::decode_at(bytes, i, len) == U'\uFFFD' && len == 1) break;
    i += len;
  }
  const std::string_view kept = orv_core::utf8::trim_white_space(bytes.substr(0, i));
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::string problem(std::string_view member, std::string_view what) {
  return "member \"" + std::string(member) + "\": " + std::string(what);
}

std::expected<void, std::string> set(KeyMeta& m, std::size_t index, const Json& v) {
  const std::string_view name = kMembers[index];
  auto wrong = [&](std::string_view what) { return std::unexpected(problem(name, what)); };
  switch (index) {
    case 0:
    case 2:
      if (!v.is_string()) return wrong("expected a string");
      (index == 0 ? m.type : m.fingerprint) = v.get<std::string>();
      return {};
    case 1:
      if (v.is_null()) {
        m.bits.reset();
        return {};
      }
      if (!v.is_number_integer()) return wrong("expected an integer");
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return wrong("integer out of range");
      m.bits = static_cast<std::uint32_t>(v.get<std::uint64_t>());
      return {};
    case 3:
      if (v.is_null()) {
        m.comment.reset();
        return {};
      }
      if (!v.is_string()) return wrong("expected a string");
      m.comment = v.get<std::string>();
      return {};
    case 4:
    case 5:
      if (!v.is_boolean()) return wrong("expected true or false");
      (index == 4 ? m.encrypted : m.passphrase_stored) = v.get<bool>();
      return {};
    default: {
      if (v.is_null()) {
        m.cert.reset();
        return {};
      }
      auto cert = cert_meta_from_json(v);
      if (!cert) return wrong(cert.error());
      m.cert = *std::move(cert);
      return {};
    }
  }
}

}  // namespace

KeyMeta from_public(std::string_view public_blob, std::string_view comment, bool encrypted) {
  KeyMeta m;
  wire::Reader r(public_blob);
  if (const auto type = r.string(256)) m.type = std::string(*type);
  m.bits = bits_of(m.type, public_blob);
  m.fingerprint = cert::fingerprint(public_blob);
  m.comment = comment_of(comment);
  m.encrypted = encrypted;
  return m;
}

Json to_json(const KeyMeta& m) {
  Json out = Json::object();
  out["type"] = m.type;
  if (m.bits) out["bits"] = *m.bits;
  out["fingerprint"] = m.fingerprint;
  if (m.comment) out["comment"] = *m.comment;
  out["encrypted"] = m.encrypted;
  if (m.passphrase_stored) out["passphraseStored"] = true;
  if (m.cert) out["cert"] = to_json(*m.cert);
  return out;
}

std::expected<KeyMeta, std::string> key_meta_from_json(const Json& value) {
  KeyMeta m;
  if (value.is_array()) {
    if (value.size() < kRequiredInArray || value.size() > kMembers.size())
      return std::unexpected("expected an array of " + std::to_string(kRequiredInArray) + " to " +
                             std::to_string(kMembers.size()) + " values");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto r = set(m, i, value[i]); !r) return std::unexpected(r.error());
    }
    return m;
  }
  if (!value.is_object()) return std::unexpected(std::string("expected an object or an array"));
  std::array<const Json*, kMembers.size()> found{};
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (key != kMembers[i]) continue;
      if (found[i] != nullptr) return std::unexpected(problem(kMembers[i], "given twice"));
      found[i] = &member;
    }
  }
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (found[i] == nullptr) {
      if (i == 0 || i == 2 || i == 4) return std::unexpected(problem(kMembers[i], "missing"));
      continue;
    }
    if (auto r = set(m, i, *found[i]); !r) return std::unexpected(r.error());
  }
  return m;
}

}  // namespace orv_ssh::keys::meta
