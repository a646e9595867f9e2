// The status, the account summary and the save input.
#include <utility>

#include "json_read.hpp"
#include "orv_vault/types.hpp"

namespace orv_vault::types {

Json VaultStatus::to_json() const {
  Json j = Json::object();
  j["initialized"] = initialized;
  j["unlocked"] = unlocked;
  j["masterPasswordEnabled"] = master_password_enabled;
  j["osBackend"] = os_backend;
  j["osStorageWeak"] = os_storage_weak;
  if (os_unavailable_reason) j["osUnavailableReason"] = *os_unavailable_reason;
  if (error) j["error"] = *error;
  // These flags are written when true and left out otherwise, so a reader has to take a missing
  // `osKeyMismatch` as false. The first five keys above are present in both states.
  if (os_key_mismatch) j["osKeyMismatch"] = true;
  if (needs_master_setup) j["needsMasterSetup"] = true;
  // The nested braces build an object, not an array, because each inner pair begins with a string.
  if (recovery) j["recovery"] = Json{{"id", recovery->id}, {"createdAt", recovery->created_at}};
  if (rotated_on_unlock) j["rotatedOnUnlock"] = true;
  if (recovery_policy) j["recoveryPolicy"] = *recovery_policy;
  return j;
}

// Works without the data key: sealed fields become presence flags and their text is not copied.
// `external` stays unset here; `Vault::Impl::info_in` fills it in.
VaultAccountInfo VaultAccountInfo::from_account(const StoredAccount& a) {
  VaultAccountInfo info;
  info.id = a.id;
  info.server_id = a.server_id;
  info.username = a.username;
  info.kind = a.kind;
  info.key_path = a.key_path;
  info.has_private_key = a.private_key.has_value();
  info.has_secret = a.secret.has_value();
  info.note = a.note;
  info.created_at = a.created_at;
  info.updated_at = a.updated_at;
  info.last_used_at = a.last_used_at;
  if (a.is_external()) info.source = "external";
  if (a.key_meta) {
    Json key = *a.key_meta;
    // The stored flag may be stale: the summary tells whether a passphrase is
    // stored now.
    if (key.is_object()) {
      // Works on a copy, so the account keeps its stored flag. A leftover `passphraseStored`
      // without a `secret` disappears, and a `secret` without the flag gains it.
      key.erase("passphraseStored");
      if (a.secret) key["passphraseStored"] = true;
    }
    info.key = std::move(key);
  }
  // A certificate counts whether it is stored in the vault or named by a path.
  info.has_certificate = a.certificate.has_value() || a.cert_path.has_value();
  info.has_login_password = a.login_password.has_value();
  return info;
}

Json VaultAccountInfo::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["serverId"] = server_id ? Json(*server_id) : Json(nullptr);
  j["username"] = username;
  j["kind"] = kind_name(kind);
  if (key_path) j["keyPath"] = *key_path;
  // `hasPrivateKey` and `hasSecret` are written in both states, while `hasCertificate` and
  // `hasLoginPassword` appear just when true.
  j["hasPrivateKey"] = has_private_key;
  j["hasSecret"] = has_secret;
  if (note) j["note"] = *note;
  j["createdAt"] = created_at;
  j["updatedAt"] = updated_at;
  if (last_used_at) j["lastUsedAt"] = *last_used_at;
  if (source) j["source"] = *source;
  if (external) j["external"] = *external;
  if (key) j["key"] = *key;
  if (has_certificate) j["hasCertificate"] = true;
  if (has_login_password) j["hasLoginPassword"] = true;
  return j;
}

namespace {

// The overloads are picked by the type of the target member, so `read_at` can use one name for the
// optional fields. On failure `out` keeps its value.
std::expected<void, std::string> read_into(const Json& v, std::optional<std::string>& out) {
  auto s = detail::read_opt_string(v);
  if (!s) return std::unexpected(std::move(s.error()));
  out = std::move(*s);
  return {};
}

std::expected<void, std::string> read_into(const Json& v, std::optional<SecretString>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // The type check has to come first, because `get_ref` throws on another type. The reference
  // avoids a temporary std::string holding the secret. An empty string gives a secret that is
  // present but empty, unlike null, which clears the field.
  if (!v.is_string()) return std::unexpected(detail::invalid_type(v, "a string"));
  out.emplace(v.get_ref<const std::string&>());
  return {};
}

std::expected<void, std::string> read_into(const Json& v, std::optional<VaultKind>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto k = detail::read_kind(v);
  if (!k) return std::unexpected(std::move(k.error()));
  out = *k;
  return {};
}

std::expected<void, std::string> read_username(const Json& v, std::string& out) {
  auto s = detail::read_string(v);
  if (!s) return std::unexpected(std::move(s.error()));
  out = std::move(*s);
  return {};
}

}  // namespace

std::expected<VaultAccountInput, std::string> VaultAccountInput::from_json(const Json& value) {
  VaultAccountInput in;
  // Members in record order; `username` (index 2) is the one required field.
  const auto read_at = [&in](std::size_t index, const Json& v) -> std::expected<void, std::string> {
    // The case numbers, the order of `kKeys` and the positions in the array form are the same
    // index, so a change to one needs the same change in the others. The default case stands for
    // index 9.
    switch (index) {
      case 0: return read_into(v, in.id);
      case 1: return read_into(v, in.server_id);
      case 2: return read_username(v, in.username);
      case 3: return read_into(v, in.kind);
      case 4: return read_into(v, in.secret);
      case 5: return read_into(v, in.private_key);
      case 6: return read_into(v, in.key_path);
      case 7: return read_into(v, in.note);
      case 8: return read_into(v, in.cert_path);
      default: return read_into(v, in.login_password);
    }
  };
  static constexpr std::string_view kKeys[] = {"id",         "serverId", "username", "kind",
                                               "secret",     "privateKey", "keyPath", "note",
                                               "certPath",   "loginPassword"};
  if (value.is_array()) {
    const auto n = value.size();
    // Arrays of 4 to 10 elements are accepted: the tail from `secret` on may be left off and then
    // stays absent. An array of 5 sets `secret` and leaves `privateKey` and the rest unset.
    if (n < 4) return std::unexpected(detail::too_short(n, "struct VaultAccountInput", 10));
    if (n > 10) return std::unexpected(detail::too_long(n));
    for (std::size_t i = 0; i < n; ++i) {
      if (auto r = read_at(i, value[i]); !r) return std::unexpected(std::move(r.error()));
    }
    return in;
  }
  if (!value.is_object()) {
    return std::unexpected(detail::invalid_type(value, "struct VaultAccountInput"));
  }
  bool username = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // The position of the key in `kKeys` selects the reader. A key that is not listed runs out the
    // loop and is ignored.
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      if (it.key() != kKeys[i]) continue;
      if (auto r = read_at(i, it.value()); !r) return std::unexpected(std::move(r.error()));
      if (i == 2) username = true;
      break;
    }
  }
  // An array of accepted length reaches index 2, so this check is needed for the object form
  // alone.
  if (!username) return std::unexpected(detail::missing_field("username"));
  return in;
}

}  // namespace orv_vault::types
