// Reading and writing the records of vault.json.
#include <utility>

#include "json_read.hpp"
#include "orv_vault/types.hpp"

namespace orv_vault::types {
namespace {

using detail::invalid_type;
using detail::missing_field;

// Reads `value` with `reader` into `out`; on failure keeps the description.
template <class T, class Reader>
bool take(std::string& error, T& out, Reader&& reader, const Json& value) {
  // The reader returns a value or a description. `out` is written only after success, so a failed
  // read leaves the member as it was.
  auto read = reader(value);
  if (!read) {
    error = std::move(read.error());
    return false;
  }
  out = std::move(*read);
  return true;
}

// An optional member: null reads as absent.
template <class T, class Reader>
bool take_opt(std::string& error, std::optional<T>& out, Reader&& reader, const Json& value) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // Reads into a temporary, so `out` keeps its former value when the reader fails.
  T v{};
  if (!take(error, v, reader, value)) return false;
  out = std::move(v);
  return true;
}

// Function objects around the detail readers, so that they can be passed to `take` and `take_opt`
// as the Reader argument.
const auto kString = [](const Json& v) { return detail::read_string(v); };
const auto kU32 = [](const Json& v) { return detail::read_u32(v); };
const auto kI64 = [](const Json& v) { return detail::read_i64(v); };
const auto kBool = [](const Json& v) { return detail::read_bool(v); };
const auto kKind = [](const Json& v) { return detail::read_kind(v); };
// Accepts a value of whatever JSON type as it stands; `keyMeta` uses it, so its shape is not
// checked on reading.
const auto kAny = [](const Json& v) -> std::expected<Json, std::string> { return v; };

// The first required member that was not seen, in record order.
std::optional<std::string> first_missing(
    std::initializer_list<std::pair<std::string_view, bool>> fields) {
  // The order of the table decides which name is reported: with both `r` and `p` absent from
  // KdfParams, the error names `r`.
  for (const auto& [name, seen] : fields) {
    if (!seen) return missing_field(name);
  }
  return std::nullopt;
}

}  // namespace

// Used for the stored account and for its summary. The stored text is read back through
// `detail::read_kind`, so both sides have to agree on the spelling.
std::string_view kind_name(VaultKind kind) { return kind == VaultKind::Key ? "key" : "password"; }

// ---- KdfParams ----------------------------------------------------------------

std::expected<KdfParams, std::string> KdfParams::from_json(const Json& value) {
  // Two shapes are accepted: an array of exactly four values in the order salt, N, r, p, or an
  // object with those keys. The first failure ends the read.
  KdfParams k;
  std::string error;
  if (value.is_array()) {
    const auto n = value.size();
    // The length is settled before indexing, so `value[3]` exists below: 3 elements end in
    // `too_short`, 5 in `too_long`.
    if (n < 4) return std::unexpected(detail::too_short(n, "struct KdfParams", 4));
    if (n > 4) return std::unexpected(detail::too_long(n));
    // The || chain stops at the first failed read, so `error` describes the earliest bad element.
    if (!take(error, k.salt, kString, value[0]) || !take(error, k.N, kU32, value[1]) ||
        !take(error, k.r, kU32, value[2]) || !take(error, k.p, kU32, value[3])) {
      return std::unexpected(error);
    }
    return k;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct KdfParams"));
  // One flag per required key. A key of the wrong type ends the loop at once, so a flag that is
  // still false afterwards means the key was absent.
  bool salt = false, n = false, r = false, p = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    bool ok = true;
    // The chained assignment sets the presence flag and `ok` from one read. A key that matches no
    // name leaves `ok` true and is ignored, whereas StoredAccount and VaultFileV2 keep such
    // members in `extra`.
    if (key == "salt") ok = salt = take(error, k.salt, kString, it.value());
    else if (key == "N") ok = n = take(error, k.N, kU32, it.value());
    else if (key == "r") ok = r = take(error, k.r, kU32, it.value());
    else if (key == "p") ok = p = take(error, k.p, kU32, it.value());
    if (!ok) return std::unexpected(error);
  }
  if (auto m = first_missing({{"salt", salt}, {"N", n}, {"r", r}, {"p", p}})) {
    return std::unexpected(*m);
  }
  return k;
}

// Writes the object shape even for a value that was read from an array. The keys have to match
// those compared in `from_json`.
Json KdfParams::to_json() const {
  Json j = Json::object();
  j["salt"] = salt;
  j["N"] = N;
  j["r"] = r;
  j["p"] = p;
  return j;
}

// ---- RecoverySlot -------------------------------------------------------------

KdfParams RecoverySlot::kdf() const { return KdfParams{salt, N, r, p}; }

// Takes the same two shapes as KdfParams, here with seven array elements. The positions are part
// of the format: swapping two members of the same type, such as `r` and `p`, would pass the type
// checks and go unnoticed.
std::expected<RecoverySlot, std::string> RecoverySlot::from_json(const Json& value) {
  RecoverySlot s;
  std::string error;
  if (value.is_array()) {
    const auto n = value.size();
    if (n < 7) return std::unexpected(detail::too_short(n, "struct RecoverySlot", 7));
    if (n > 7) return std::unexpected(detail::too_long(n));
    if (!take(error, s.id, kString, value[0]) || !take(error, s.created_at, kI64, value[1]) ||
        !take(error, s.salt, kString, value[2]) || !take(error, s.N, kU32, value[3]) ||
        !take(error, s.r, kU32, value[4]) || !take(error, s.p, kU32, value[5]) ||
        !take(error, s.wrapped_key, kString, value[6])) {
      return std::unexpected(error);
    }
    return s;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct RecoverySlot"));
  bool id = false, created = false, salt = false, n = false, r = false, p = false, wrapped = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    const auto& v = it.value();
    bool ok = true;
    if (key == "id") ok = id = take(error, s.id, kString, v);
    else if (key == "createdAt") ok = created = take(error, s.created_at, kI64, v);
    else if (key == "salt") ok = salt = take(error, s.salt, kString, v);
    else if (key == "N") ok = n = take(error, s.N, kU32, v);
    else if (key == "r") ok = r = take(error, s.r, kU32, v);
    else if (key == "p") ok = p = take(error, s.p, kU32, v);
    else if (key == "wrappedKey") ok = wrapped = take(error, s.wrapped_key, kString, v);
    if (!ok) return std::unexpected(error);
  }
  // Members that were not read still hold their initial values. Without this check a slot lacking
  // `wrappedKey` would be returned as if it were complete.
  if (auto m = first_missing({{"id", id},
                              {"createdAt", created},
                              {"salt", salt},
                              {"N", n},
                              {"r", r},
                              {"p", p},
                              {"wrappedKey", wrapped}})) {
    return std::unexpected(*m);
  }
  return s;
}

Json RecoverySlot::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["createdAt"] = created_at;
  j["salt"] = salt;
  j["N"] = N;
  j["r"] = r;
  j["p"] = p;
  j["wrappedKey"] = wrapped_key;
  return j;
}

// ---- StoredAccount ------------------------------------------------------------

std::expected<StoredAccount, std::string> StoredAccount::from_json(const Json& value) {
  // An array is refused here, unlike in KdfParams and RecoverySlot.
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct StoredAccount"));
  StoredAccount a;
  std::string error;
  // Flags exist for the five required members; the other known ones go through `take_opt`, where
  // null and absent mean the same.
  bool id = false, username = false, kind = false, created = false, updated = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    const auto& v = it.value();
    bool ok = true;
    // Unmatched keys land in `extra` and `to_json` writes them back, so members unknown to this
    // code survive a load and save. A new known member needs a branch here and a line in
    // `to_json`; with the branch alone it would be read and then lost at the next save. Sealed
    // fields stay text at this stage; opening them is left to the vault.
    if (key == "id") ok = id = take(error, a.id, kString, v);
    else if (key == "serverId") ok = take_opt(error, a.server_id, kString, v);
    else if (key == "username") ok = username = take(error, a.username, kString, v);
    else if (key == "kind") ok = kind = take(error, a.kind, kKind, v);
    else if (key == "keyPath") ok = take_opt(error, a.key_path, kString, v);
    else if (key == "note") ok = take_opt(error, a.note, kString, v);
    else if (key == "createdAt") ok = created = take(error, a.created_at, kI64, v);
    else if (key == "updatedAt") ok = updated = take(error, a.updated_at, kI64, v);
    else if (key == "lastUsedAt") ok = take_opt(error, a.last_used_at, kI64, v);
    else if (key == "secret") ok = take_opt(error, a.secret, kString, v);
    else if (key == "privateKey") ok = take_opt(error, a.private_key, kString, v);
    else if (key == "aad") ok = take_opt(error, a.aad, kString, v);
    else if (key == "source") ok = take_opt(error, a.source, kString, v);
    else if (key == "external") ok = take_opt(error, a.external, kString, v);
    else if (key == "keyMeta") ok = take_opt(error, a.key_meta, kAny, v);
    else if (key == "certificate") ok = take_opt(error, a.certificate, kString, v);
    else if (key == "certPath") ok = take_opt(error, a.cert_path, kString, v);
    else if (key == "loginPassword") ok = take_opt(error, a.login_password, kString, v);
    else a.extra[key] = v;
    if (!ok) return std::unexpected(error);
  }
  if (auto m = first_missing({{"id", id},
                              {"username", username},
                              {"kind", kind},
                              {"createdAt", created},
                              {"updatedAt", updated}})) {
    return std::unexpected(*m);
  }
  return a;
}

Json StoredAccount::to_json() const {
  Json j = Json::object();
  // Leaves the key out when the optional is empty, so a null read from the file is gone after the
  // next save.
  const auto opt = [&j](const char* key, const auto& value) {
    if (value) j[key] = *value;
  };
  j["id"] = id;
  // Written as null when absent, whereas the other optional members are left out. Both forms read
  // back as absent, because `take_opt` treats null that way.
  j["serverId"] = server_id ? Json(*server_id) : Json(nullptr);
  j["username"] = username;
  j["kind"] = kind_name(kind);
  opt("keyPath", key_path);
  opt("note", note);
  j["createdAt"] = created_at;
  j["updatedAt"] = updated_at;
  opt("lastUsedAt", last_used_at);
  opt("secret", secret);
  opt("privateKey", private_key);
  opt("aad", aad);
  opt("source", source);
  opt("external", external);
  opt("keyMeta", key_meta);
  opt("certificate", certificate);
  opt("certPath", cert_path);
  opt("loginPassword", login_password);
  // `from_json` puts just unmatched names into `extra`, so for a record read there this loop adds
  // members without replacing the ones above. An entry stored under a known name by other means
  // would win, as it is assigned last.
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

// ---- VaultFileV2 --------------------------------------------------------------

std::expected<VaultFileV2, std::string> VaultFileV2::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct VaultFileV2"));
  VaultFileV2 f;
  std::string error;
  // For `version` the presence and the type are checked; the number itself is passed on to the
  // caller.
  bool version = false, wrapped = false, os = false, accounts = false;
  // These give the nested `from_json` functions the Reader form, so `take_opt` can treat null for
  // `master` and `recovery` as it does for plain members.
  const auto read_master = [](const Json& v) { return KdfParams::from_json(v); };
  const auto read_slot = [](const Json& v) { return RecoverySlot::from_json(v); };
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    const auto& v = it.value();
    bool ok = true;
    if (key == "version") ok = version = take(error, f.version, kU32, v);
    else if (key == "wrappedKey") ok = wrapped = take(error, f.wrapped_key, kString, v);
    else if (key == "osWrapped") ok = os = take(error, f.os_wrapped, kBool, v);
    else if (key == "master") ok = take_opt(error, f.master, read_master, v);
    else if (key == "accounts") {
      // Null is not read as an empty list: it ends here, as does an object.
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      f.accounts.clear();
      // One unreadable account fails the whole file. Skipping it instead would let the next save
      // write the file without it.
      for (const auto& element : v) {
        auto account = StoredAccount::from_json(element);
        if (!account) return std::unexpected(std::move(account.error()));
        f.accounts.push_back(std::move(*account));
      }
      // Set after the loop, so an empty array counts as present: `[]` gives a vault without
      // accounts, while a file lacking the key is refused.
      accounts = true;
    } else if (key == "recovery") ok = take_opt(error, f.recovery, read_slot, v);
    else if (key == "keyRotatedAt") ok = take_opt(error, f.key_rotated_at, kI64, v);
    else if (key == "prevKey") ok = take_opt(error, f.prev_key, kString, v);
    else f.extra[key] = v;
    if (!ok) return std::unexpected(error);
  }
  // `master`, `recovery`, `keyRotatedAt` and `prevKey` are not in this table, since absence is a
  // valid state for them.
  if (auto m = first_missing({{"version", version},
                              {"wrappedKey", wrapped},
                              {"osWrapped", os},
                              {"accounts", accounts}})) {
    return std::unexpected(*m);
  }
  return f;
}

Json VaultFileV2::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["wrappedKey"] = wrapped_key;
  j["osWrapped"] = os_wrapped;
  // Null stands for a vault without a master password, while `recovery`, `keyRotatedAt` and
  // `prevKey` are left out when unset.
  j["master"] = master ? master->to_json() : Json(nullptr);
  Json list = Json::array();
  for (const auto& a : accounts) list.push_back(a.to_json());
  j["accounts"] = std::move(list);
  if (recovery) j["recovery"] = recovery->to_json();
  if (key_rotated_at) j["keyRotatedAt"] = *key_rotated_at;
  if (prev_key) j["prevKey"] = *prev_key;
  // Carries over the file-level members that `from_json` did not recognize.
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

}  // namespace orv_vault::types
