/*
 * Converts backup sections between their C++ structs and JSON. The to_json functions write objects
 * with named members, while the readers take each record either as such an object or as an array
 * of values in a fixed order, with Fields hiding the difference. A read goes down from data_from
 * through servers_from and vault_from to account_from, and the first error ends it with a text
 * naming the record and, in most cases, the field. One steal flag travels the same path and
 * decides whether carried JSON is copied or moved out of the source.
 */
#include "orv_store/portability/document.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

namespace orv_store::portability {
namespace {

// A record's fields as read from either of its forms: members by exact key, or
// elements by position in the declared order.
class Fields {
 public:
  // With `steal`, carried values are moved out of `value` instead of copied;
  // the caller owns `value` and scrubs what is left of it.
  static std::expected<Fields, ReadError> of(const Json& value, std::span<const std::string_view> keys,
                                             std::string_view record, bool steal = false) {
    // An array may be shorter than the key list, in which case its last fields read as missing,
    // but a longer one is refused. An object's unknown members are passed over without an error.
    if (value.is_array()) {
      if (value.size() > keys.size()) {
        return std::unexpected(std::string(record) + ": too many elements");
      }
    } else if (!value.is_object()) {
      return std::unexpected(std::string(record) + ": an object or array is expected");
    }
    return Fields(value, keys, record, steal);
  }

  // The field, or nullptr when its key or element is missing.
  const Json* get(std::size_t i) const {
    // Keeps null apart from missing. For the account ["a1", null], get(0) is the text, get(1)
    // points at a null value and get(2) is nullptr, so username is reported as missing.
    if (value_->is_array()) return i < value_->size() ? &(*value_)[i] : nullptr;
    const auto it = value_->find(std::string(keys_[i]));
    return it == value_->end() ? nullptr : &*it;
  }
  // Missing and null alike.
  const Json* optional(std::size_t i) const {
    const Json* v = get(i);
    return v == nullptr || v->is_null() ? nullptr : v;
  }

  std::string fail(std::size_t i, std::string_view what) const {
    return std::string(record_) + "." + std::string(keys_[i]) + ": " + std::string(what);
  }

  // Null is refused here, as it is not a string. The text is copied even when stealing, so the
  // original stays in the source tree.
  std::expected<std::string, ReadError> text(std::size_t i) const {
    const Json* v = get(i);
    if (v == nullptr) return std::unexpected(fail(i, "missing"));
    if (!v->is_string()) return std::unexpected(fail(i, "a text is expected"));
    return v->get_ref<const std::string&>();
  }
  std::expected<std::optional<std::string>, ReadError> optional_text(std::size_t i) const {
    const Json* v = optional(i);
    if (v == nullptr) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected(fail(i, "a text is expected"));
    return std::optional<std::string>(v->get_ref<const std::string&>());
  }
  // get_ref gives a reference to the tree's own string, where get would first make a plain copy
  // that nobody wipes. The original stays in the tree even when stealing, so its owner still has a
  // secret to scrub.
  std::expected<std::optional<SecretString>, ReadError> optional_secret(std::size_t i) const {
    const Json* v = optional(i);
    if (v == nullptr) return std::optional<SecretString>();
    if (!v->is_string()) return std::unexpected(fail(i, "a text is expected"));
    return std::optional<SecretString>(SecretString(v->get_ref<const std::string&>()));
  }
  // A list that reads as empty when missing; null is refused.
  std::expected<std::vector<Json>, ReadError> list(std::size_t i) const {
    const Json* v = get(i);
    if (v == nullptr) return std::vector<Json>();
    if (!v->is_array()) return std::unexpected(fail(i, "an array is expected"));
    return elements(*v);
  }
  // Unlike list, this keeps an absent field apart from an empty one: missing and null give no
  // value, while [] gives an empty vector.
  std::expected<std::optional<std::vector<Json>>, ReadError> optional_list(std::size_t i) const {
    const Json* v = optional(i);
    if (v == nullptr) return std::optional<std::vector<Json>>();
    if (!v->is_array()) return std::unexpected(fail(i, "an array is expected"));
    return std::optional<std::vector<Json>>(elements(*v));
  }
  std::expected<std::optional<Json>, ReadError> optional_object(std::size_t i) const {
    const Json* v = optional(i);
    if (v == nullptr) return std::optional<Json>();
    if (!v->is_object()) return std::unexpected(fail(i, "an object is expected"));
    return std::optional<Json>(taken(*v));
  }
  // A copy, or the value itself when stealing.
  Json taken(const Json& v) const { return steal_ ? std::move(const_cast<Json&>(v)) : v; }
  bool steals() const { return steal_; }
  // A missing time reads as 0, but null is refused, and so is a number with a fraction such as
  // 1.5.
  std::expected<std::int64_t, ReadError> time(std::size_t i) const {
    const Json* v = get(i);
    if (v == nullptr) return 0;
    // is_number_integer holds for unsigned numbers as well, so they are sorted out first.
    // 9223372036854775808 is one past the largest int64_t and is refused rather than cast.
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(fail(i, "out of range"));
      }
      return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::unexpected(fail(i, "an integer is expected"));
  }

 private:
  Fields(const Json& value, std::span<const std::string_view> keys, std::string_view record, bool steal)
      : value_(&value), keys_(keys), record_(record), steal_(steal) {}

  std::vector<Json> elements(const Json& array) const {
    if (!steal_) return std::vector<Json>(array.begin(), array.end());
    // The const_cast is sound only because stealing starts at take_backup_data, whose argument is
    // not const. The array keeps its length; only its elements are emptied.
    auto& items = const_cast<Json&>(array).get_ref<Json::array_t&>();
    return std::vector<Json>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }

  // Only a pointer and views are kept, so the JSON value, the key table and the record's name must
  // outlive this object.
  const Json* value_;
  std::span<const std::string_view> keys_;
  std::string_view record_;
  bool steal_ = false;
};

// The order in these tables is part of the format: an array record is read by position, and the
// readers pass the same positions as plain numbers, so f->text(2) on an account is username. A new
// key belongs at the end; one put in the middle would shift the fields of array records already
// written.
constexpr std::array<std::string_view, 4> kRefKeys = {"id", "name", "host", "port"};
constexpr std::array<std::string_view, 16> kAccountKeys = {
    "id",     "server",    "username",  "kind",     "secret",   "passphrase",
    "privateKey", "keyPath", "note",    "createdAt", "updatedAt", "source",
    "external", "certificate", "certPath", "loginPassword"};
constexpr std::array<std::string_view, 2> kServersKeys = {"groups", "servers"};
constexpr std::array<std::string_view, 2> kVaultKeys = {"accounts", "external_pm"};
constexpr std::array<std::string_view, 7> kDataKeys = {"settings",   "servers", "themes",   "bookmarks",
                                                       "knownHosts", "vault",   "batchSets"};

Json array_of(const std::vector<Json>& items) { return Json(Json::array_t(items.begin(), items.end())); }

// An object with room for `n` members. Its members live in a vector whose
// elements have a const key, so growing it copies every value and frees the
// old copies unwiped; objects that take secrets are sized once instead.
Json object_for(std::size_t n) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(n);
  return out;
}

// Reads `field` into `out`, or returns its error from the enclosing function.
#define ORV_READ(out, expr)                                 \
  do {                                                      \
    auto _r = (expr);                                       \
    if (!_r) return std::unexpected(std::move(_r.error())); \
    (out) = std::move(*_r);                                 \
  } while (false)

}  // namespace

// Each level is tested before it is entered, because account_from stores external without checking
// its type. A text, a list or an object without display.itemName gives no name and no error.
std::optional<std::string> PortableAccount::external_item_name() const {
  if (!external || !external->is_object()) return std::nullopt;
  const auto display = external->find("display");
  if (display == external->end() || !display->is_object()) return std::nullopt;
  const auto name = display->find("itemName");
  if (name == display->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

Json to_json(PortableKind kind) { return kind == PortableKind::Key ? "key" : "password"; }

Json to_json(const PortableServerRef& ref) {
  Json out = Json::object();
  out["id"] = ref.id;
  out["name"] = ref.name;
  out["host"] = ref.host;
  out["port"] = ref.port;
  return out;
}

// Absent optional fields are left out, except server, which is written as null; account_from takes
// both as absent. The members written must stay within the kAccountKeys.size() places reserved, or
// the object grows and leaves unwiped copies of the secrets.
Json to_json(const PortableAccount& a) {
  Json out = object_for(kAccountKeys.size());
  // The text is copied straight into the tree's own string, which the file
  // writer scrubs; a temporary would leave a copy behind.
  const auto put_secret = [&](const char* key, const std::optional<SecretString>& v) {
    if (!v) return;
    Json text = Json::string_t();
    text.get_ref<std::string&>().assign(v->view());
    out[key] = std::move(text);
  };
  const auto put_text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = *v;
  };
  out["id"] = a.id;
  out["server"] = a.server ? to_json(*a.server) : Json(nullptr);
  out["username"] = a.username;
  out["kind"] = to_json(a.kind);
  put_secret("secret", a.secret);
  put_secret("privateKey", a.private_key);
  put_text("keyPath", a.key_path);
  put_text("note", a.note);
  out["createdAt"] = a.created_at;
  out["updatedAt"] = a.updated_at;
  put_text("source", a.source);
  if (a.external) out["external"] = *a.external;
  put_secret("certificate", a.certificate);
  put_text("certPath", a.cert_path);
  put_secret("loginPassword", a.login_password);
  return out;
}

Json to_json(const ServersSection& s) {
  Json out = Json::object();
  out["groups"] = array_of(s.groups);
  out["servers"] = array_of(s.servers);
  return out;
}

Json to_json(const VaultSection& s) {
  Json out = object_for(kVaultKeys.size());
  Json accounts = Json::array();
  for (const auto& a : s.accounts) accounts.push_back(to_json(a));
  // Moved, not copied: a copy would put every account's secrets into a second set of strings.
  out["accounts"] = std::move(accounts);
  // An empty list is left out, and vault_from reads the missing key back as an empty list, so
  // nothing is lost.
  if (!s.external_pm.empty()) out["external_pm"] = array_of(s.external_pm);
  return out;
}

// A section that is absent gets no key, while one that is present but empty is still written, for
// example as "themes": []. The reader keeps the same difference, so a backup without themes is not
// mistaken for one with none.
Json to_json(const BackupData& d) {
  Json out = object_for(kDataKeys.size());
  if (d.settings) out["settings"] = *d.settings;
  if (d.servers) out["servers"] = to_json(*d.servers);
  if (d.themes) out["themes"] = array_of(*d.themes);
  if (d.bookmarks) out["bookmarks"] = array_of(*d.bookmarks);
  if (d.known_hosts) out["knownHosts"] = *d.known_hosts;
  if (d.vault) out["vault"] = to_json(*d.vault);
  if (d.batch_sets) out["batchSets"] = array_of(*d.batch_sets);
  return out;
}

// Takes a kind as a bare text, "key", or as an object with that name as its single member and null
// as the value, {"key": null}. {"key": 1}, a second member or other letter case is refused.
// to_json writes the bare form.
std::expected<PortableKind, ReadError> read_kind(const Json& value) {
  const auto named = [](std::string_view name) -> std::optional<PortableKind> {
    if (name == "password") return PortableKind::Password;
    if (name == "key") return PortableKind::Key;
    return std::nullopt;
  };
  std::optional<PortableKind> kind;
  if (value.is_string()) {
    kind = named(value.get_ref<const std::string&>());
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    kind = named(value.begin().key());
  }
  if (!kind) return std::unexpected("kind: not a known kind");
  return *kind;
}

std::expected<PortableServerRef, ReadError> read_server_ref(const Json& value) {
  auto f = Fields::of(value, kRefKeys, "server");
  if (!f) return std::unexpected(f.error());
  PortableServerRef ref;
  ORV_READ(ref.id, f->text(0));
  ORV_READ(ref.name, f->text(1));
  ORV_READ(ref.host, f->text(2));
  const Json* port = f->get(3);
  if (port == nullptr) return std::unexpected(f->fail(3, "missing"));
  if (!port->is_number_integer() || (!port->is_number_unsigned() && port->get<std::int64_t>() < 0) ||
      (port->is_number_unsigned() && port->get<std::uint64_t>() > 65535)) {
    return std::unexpected(f->fail(3, "an integer from 0 to 65535 is expected"));
  }
  ref.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  return ref;
}

namespace {

// The numbers are positions in kAccountKeys and must change together with it. Stealing matters
// here only for external; the other fields are copied out either way.
std::expected<PortableAccount, ReadError> account_from(const Json& value, bool steal) {
  auto f = Fields::of(value, kAccountKeys, "account", steal);
  if (!f) return std::unexpected(f.error());
  PortableAccount a;
  ORV_READ(a.id, f->text(0));
  // Missing and null both leave a.server empty, which is how an account without a server comes
  // back from to_json. A server that is present must be complete, or the whole account fails.
  if (const Json* server = f->optional(1)) ORV_READ(a.server, read_server_ref(*server));
  ORV_READ(a.username, f->text(2));
  // get is used rather than optional so that only a missing key is called missing; a null goes on
  // to read_kind, which refuses it as an unknown kind.
  const Json* kind = f->get(3);
  if (kind == nullptr) return std::unexpected(f->fail(3, "missing"));
  ORV_READ(a.kind, read_kind(*kind));
  ORV_READ(a.secret, f->optional_secret(4));
  ORV_READ(a.passphrase, f->optional_secret(5));
  ORV_READ(a.private_key, f->optional_secret(6));
  ORV_READ(a.key_path, f->optional_text(7));
  ORV_READ(a.note, f->optional_text(8));
  ORV_READ(a.created_at, f->time(9));
  ORV_READ(a.updated_at, f->time(10));
  ORV_READ(a.source, f->optional_text(11));
  if (const Json* external = f->optional(12)) a.external = f->taken(*external);
  ORV_READ(a.certificate, f->optional_secret(13));
  ORV_READ(a.cert_path, f->optional_text(14));
  ORV_READ(a.login_password, f->optional_secret(15));
  return a;
}

std::expected<ServersSection, ReadError> servers_from(const Json& value, bool steal) {
  auto f = Fields::of(value, kServersKeys, "servers", steal);
  if (!f) return std::unexpected(f.error());
  ServersSection s;
  ORV_READ(s.groups, f->list(0));
  ORV_READ(s.servers, f->list(1));
  return s;
}

std::expected<VaultSection, ReadError> vault_from(const Json& value, bool steal) {
  auto f = Fields::of(value, kVaultKeys, "vault", steal);
  if (!f) return std::unexpected(f.error());
  VaultSection s;
  // Read in place: a copy of the accounts' JSON would hold their secrets in
  // buffers nobody wipes.
  if (const Json* accounts = f->get(0); accounts != nullptr) {
    // A missing accounts field leaves the list empty, but null or another type is an error. One
    // bad account fails the whole vault; none are skipped.
    if (!accounts->is_array()) return std::unexpected(f->fail(0, "an array is expected"));
    s.accounts.reserve(accounts->size());
    for (const auto& a : *accounts) {
      auto account = account_from(a, steal);
      if (!account) return std::unexpected(std::move(account.error()));
      s.accounts.push_back(std::move(*account));
    }
  }
  ORV_READ(s.external_pm, f->list(1));
  return s;
}

// Sections are read in the order of kDataKeys, and each may be missing or null. If one fails,
// those read before it are dropped with d, so a caller gets all of the data or an error.
std::expected<BackupData, ReadError> data_from(const Json& value, bool steal) {
  auto f = Fields::of(value, kDataKeys, "data", steal);
  if (!f) return std::unexpected(f.error());
  BackupData d;
  ORV_READ(d.settings, f->optional_object(0));
  if (const Json* servers = f->optional(1)) ORV_READ(d.servers, servers_from(*servers, steal));
  ORV_READ(d.themes, f->optional_list(2));
  ORV_READ(d.bookmarks, f->optional_list(3));
  ORV_READ(d.known_hosts, f->optional_object(4));
  if (const Json* vault = f->optional(5)) ORV_READ(d.vault, vault_from(*vault, steal));
  ORV_READ(d.batch_sets, f->optional_list(6));
  return d;
}

}  // namespace

// These four leave value as it was, at the cost of copying the JSON they carry over.
std::expected<PortableAccount, ReadError> read_account(const Json& value) { return account_from(value, false); }
std::expected<ServersSection, ReadError> read_servers(const Json& value) { return servers_from(value, false); }
std::expected<VaultSection, ReadError> read_vault(const Json& value) { return vault_from(value, false); }
std::expected<BackupData, ReadError> read_backup_data(const Json& value) { return data_from(value, false); }
// value is partly emptied even when this fails: settings may already be moved out when a later
// section turns out wrong. It must not be read again afterwards, yet it still holds the accounts'
// texts and secrets, so the caller has to scrub it on success and failure alike.
std::expected<BackupData, ReadError> take_backup_data(Json& value) { return data_from(value, true); }

}  // namespace orv_store::portability
