// CertMeta as JSON: written as an object, read from an object or an array of
// the seven values in order.

#include "orv_ssh/cert_meta.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>

namespace orv_ssh::keys::meta {
namespace {

using orv_core::Json;

constexpr std::array<std::string_view, 7> kMembers{
    "type", "keyId", "serial", "principals", "validAfter", "validBefore", "caFingerprint"};

std::string problem(std::string_view member, std::string_view what) {
  return "member \"" + std::string(member) + "\": " + std::string(what);
}

std::expected<std::string, std::string> text(std::string_view member, const Json& v) {
  if (!v.is_string()) return std::unexpected(problem(member, "expected a string"));
  return v.get<std::string>();
}

std::expected<std::int64_t, std::string> signed64(std::string_view member, const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(problem(member, "integer out of range"));
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(problem(member, "expected an integer"));
}

std::expected<void, std::string> set(CertMeta& m, std::size_t index, const Json& v) {
  const std::string_view name = kMembers[index];
  switch (index) {
    case 0:
    case 1:
    case 6: {
      auto s = text(name, v);
      if (!s) return std::unexpected(s.error());
      (index == 0 ? m.type : index == 1 ? m.key_id : m.ca_fingerprint) = *std::move(s);
      return {};
    }
    case 2: {
      auto s = text(name, v);
      if (!s) return std::unexpected(s.error());
      const char* end = s->data() + s->size();
      auto [ptr, ec] = std::from_chars(s->data(), end, m.serial);
      if (s->empty() || (*s)[0] == '+' || ec != std::errc() || ptr != end) {
        return std::unexpected(problem(name, "expected an unsigned 64-bit number in decimal"));
      }
      return {};
    }
    case 3: {
      if (!v.is_array()) return std::unexpected(problem(name, "expected an array of strings"));
      m.principals.clear();
      for (const auto& p : v) {
        if (!p.is_string()) return std::unexpected(problem(name, "expected an array of strings"));
        m.principals.push_back(p.get<std::string>());
      }
      return {};
    }
    case 4: {
      auto i = signed64(name, v);
      if (!i) return std::unexpected(i.error());
      m.valid_after = *i;
      return {};
    }
    default: {
      if (v.is_null()) {
        m.valid_before.reset();
        return {};
      }
      auto i = signed64(name, v);
      if (!i) return std::unexpected(i.error());
      m.valid_before = *i;
      return {};
    }
  }
}

}  // namespace

Json to_json(const CertMeta& m) {
  Json out = Json::object();
  out["type"] = m.type;
  out["keyId"] = m.key_id;
  out["serial"] = std::to_string(m.serial);
  out["principals"] = m.principals;
  out["validAfter"] = m.valid_after;
  out["validBefore"] = m.valid_before ? Json(*m.valid_before) : Json(nullptr);
  out["caFingerprint"] = m.ca_fingerprint;
  return out;
}

std::expected<CertMeta, std::string> cert_meta_from_json(const Json& value) {
  CertMeta m;
  if (value.is_array()) {
    if (value.size() != kMembers.size()) {
      return std::unexpected("expected an array of " + std::to_string(kMembers.size()) + " values");
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (auto r = set(m, i, value[i]); !r) return std::unexpected(r.error());
    }
    return m;
  }
  if (!value.is_object()) return std::unexpected(std::string("expected an object or an array"));
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    const auto it = value.find(std::string(kMembers[i]));
    const bool optional = kMembers[i] == "validBefore";
    if (it == value.end()) {
      if (optional) continue;
      return std::unexpected(problem(kMembers[i], "missing"));
    }
    if (auto r = set(m, i, *it); !r) return std::unexpected(r.error());
  }
  return m;
}

}  // namespace orv_ssh::keys::meta
