/*
 * Translates the import, export and undo records to and from the JSON exchanged with a caller. One
 * name table per enum serves both directions: writing indexes it with the enum's value, reading
 * searches it and casts the position back. The `read_*` functions look up their fields through
 * `Fields`, which hides whether a record came as an object or as an array, and return the first
 * problem as text instead of a partly filled record. The `to_json` functions build on each other,
 * from a preview section down to its rows and their changes.
 */
#include "orv_store/portability/view.hpp"

#include <span>

namespace orv_store::portability::view {
namespace {

// The names of an enum's values, in the order of its enumerators. The general template has no
// body, so using an enum without a table fails to compile.
template <class E>
struct Names;
// The position in each table is the numeric value of the enumerator. Inserting or moving a name
// without the same change in the enum would shift the names after it, both when writing and when
// reading.
template <>
struct Names<ImportMode> {
  static constexpr std::array<std::string_view, 4> v = {"merge", "preferImported", "newOnly", "replace"};
};
template <>
struct Names<BackupSection> {
  static constexpr std::array<std::string_view, 7> v = {"settings",   "servers", "themes",   "bookmarks",
                                                        "knownHosts", "vault",   "batchSets"};
};
template <>
struct Names<RowStatus> {
  static constexpr std::array<std::string_view, 5> v = {"new", "same", "different", "policy", "invalid"};
};
template <>
struct Names<RowAction> {
  static constexpr std::array<std::string_view, 4> v = {"import", "keep", "both", "skip"};
};
template <>
struct Names<ImportSourceKind> {
  static constexpr std::array<std::string_view, 10> v = {"orbackup",  "ssh-config", "csv",    "putty",
                                                         "mobaxterm", "filezilla",  "securecrt", "xshell",
                                                         "winscp",    "mremoteng"};
};
// The first ten names match those of `ImportSourceKind` in the same order. "undo" exists only
// here, so it is refused as the kind of an import source.
template <>
struct Names<BackupSourceTag> {
  static constexpr std::array<std::string_view, 11> v = {"orbackup",  "ssh-config", "csv",       "putty",
                                                         "mobaxterm", "filezilla",  "securecrt", "xshell",
                                                         "winscp",    "mremoteng",  "undo"};
};

template <class E>
std::string_view name_of(E v) {
  // `at` checks the index, so a value beyond the table throws `std::out_of_range` instead of
  // reading past its end.
  return Names<E>::v.at(static_cast<std::size_t>(v));
}

// The word for a value's type in error messages. Signed and unsigned integers share one word,
// since the difference means nothing to whoever sent the JSON.
std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Builds texts such as "path: invalid type: integer, expected a string". Only the type of the
// found value is named, not its content, which keeps a password of the wrong type out of the
// message.
std::string mismatch(std::string_view key, const Json& found, std::string_view expected) {
  return std::string(key) + ": invalid type: " + type_name(found) + ", expected " + std::string(expected);
}

// A record's fields by key (object form) or position (array form).
class Fields {
 public:
  // Checks the outer shape only. An array needs at least `required` and at most `keys.size()`
  // elements: for an import source, two or three. An object passes whatever its keys are: unknown
  // ones are ignored, and a missing one shows up when the reader asks for it. The result points
  // into `value` and `keys`, so both must outlive it.
  static std::expected<Fields, std::string> of(const Json& value, std::span<const std::string_view> keys,
                                               std::size_t required, std::string_view record) {
    if (value.is_array()) {
      if (value.size() < required) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                               " with " + std::to_string(keys.size()) + " elements");
      }
      if (value.size() > keys.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                               " with " + std::to_string(keys.size()) + " elements");
      }
    } else if (!value.is_object()) {
      return std::unexpected("invalid type: " + type_name(value) + ", expected " + std::string(record));
    }
    return Fields(value, keys);
  }

  // Null pointer means the field is absent. A field written as JSON null gives a pointer to that
  // null instead, and the readers differ on it: `read_texts` and `read_secret` take it as absent,
  // `read_flag` refuses it.
  const Json* get(std::size_t i) const {
    if (value_->is_array()) return i < value_->size() ? &(*value_)[i] : nullptr;
    const auto it = value_->find(std::string(keys_[i]));
    return it == value_->end() ? nullptr : &*it;
  }
  std::string_view key(std::size_t i) const { return keys_[i]; }
  std::string missing(std::size_t i) const { return "missing field `" + std::string(keys_[i]) + "`"; }

 private:
  Fields(const Json& value, std::span<const std::string_view> keys) : value_(&value), keys_(keys) {}
  const Json* value_;
  std::span<const std::string_view> keys_;
};

// Keeps the order and any duplicates of the input. The first unknown name fails the whole list,
// and an empty array gives an empty list.
std::expected<std::vector<BackupSection>, std::string> read_sections(std::string_view key, const Json& v) {
  if (!v.is_array()) return std::unexpected(mismatch(key, v, "a sequence"));
  std::vector<BackupSection> out;
  for (const auto& e : v) {
    auto s = read_enum<BackupSection>(e);
    if (!s) return std::unexpected(std::string(key) + ": " + s.error());
    out.push_back(*s);
  }
  return out;
}

// Keeps "not given" apart from "given but empty": a missing or null field returns no list, while
// [] returns a list without elements. One element that is not a string fails the whole field.
std::expected<std::optional<std::vector<std::string>>, std::string> read_texts(std::string_view key, const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::vector<std::string>>();
  if (!v->is_array()) return std::unexpected(mismatch(key, *v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) return std::unexpected(mismatch(key, e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A boolean with a default when missing; null and other types are refused.
std::expected<bool, std::string> read_flag(std::string_view key, const Json* v, bool fallback) {
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) return std::unexpected(mismatch(key, *v, "a boolean"));
  return v->get<bool>();
}

// A missing or null field gives no secret, while an empty string gives a secret that is present
// but empty. `get_ref` refers to the string inside the JSON, so no further plain `std::string` of
// the password is made here.
std::expected<std::optional<orv_vault::SecretString>, std::string> read_secret(std::string_view key, const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<orv_vault::SecretString>();
  if (!v->is_string()) return std::unexpected(mismatch(key, *v, "a string"));
  return std::optional<orv_vault::SecretString>(orv_vault::SecretString(v->get_ref<const std::string&>()));
}

Json texts_json(const std::vector<std::string>& v) { return Json(v); }

// An absent text becomes an explicit null, so the key is still written.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

template <class E>
Json enum_list(const std::vector<E>& v) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const E e : v) out.push_back(name_of(e));
  return out;
}

// The order of these keys is part of the format: it gives the positions of the array form, and the
// readers fetch fields by the same index through `get(0)`, `get(1)` and so on. A new key belongs
// at the end, or those indexes must change with it.
constexpr std::array<std::string_view, 3> kSourceKeys = {"kind", "path", "includePasswords"};
constexpr std::array<std::string_view, 4> kApplyKeys = {"mode", "sections", "actions", "clearMissingPaths"};
constexpr std::array<std::string_view, 7> kExportKeys = {"sections", "serverIds",      "vaultAccountIds",
                                                         "includeDeviceSettings", "encrypt", "password",
                                                         "masterPassword"};

}  // namespace

std::string_view name(ImportMode v) { return name_of(v); }
std::string_view name(BackupSection v) { return name_of(v); }
std::string_view name(RowStatus v) { return name_of(v); }
std::string_view name(RowAction v) { return name_of(v); }
std::string_view name(ImportSourceKind v) { return name_of(v); }
std::string_view name(BackupSourceTag v) { return name_of(v); }

// Accepts a name as plain text, "merge", or as a map with that name as its single key and null as
// the value, {"merge": null}. Numbers, arrays and other types are refused, so the numeric enum
// values never enter through JSON.
template <class E>
std::expected<E, std::string> read_enum(const Json& value) {
  const auto& names = Names<E>::v;
  const auto by_name = [&](std::string_view n) -> std::expected<E, std::string> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == n) return static_cast<E>(i);
    }
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Each step closes the name before it and opens the next, and the last backtick is added
      // after the loop. For `RowAction` this gives "`import`, `keep`, `both` or `skip`".
      expected += (i == 0 ? "`" : (i + 1 == names.size() ? "` or `" : "`, `")) + std::string(names[i]);
    }
    return std::unexpected("unknown variant `" + std::string(n) + "`, expected one of " + expected + "`");
  };
  if (value.is_string()) return by_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(std::string("expected a map with exactly one key"));
    auto e = by_name(value.begin().key());
    if (!e) return e;
    // These enums carry no data, so a value other than null beside the name is an error and is not
    // silently dropped.
    if (!value.begin().value().is_null()) {
      return std::unexpected("invalid type: " + type_name(value.begin().value()) + ", expected unit variant");
    }
    return e;
  }
  return std::unexpected("invalid type: " + type_name(value) + ", expected a string or a map");
}

// The body of `read_enum` stands in this source file, so other source files can link only to the
// instantiations listed here. A new enum needs a line here as well as its name table.
template std::expected<ImportMode, std::string> read_enum<ImportMode>(const Json&);
template std::expected<BackupSection, std::string> read_enum<BackupSection>(const Json&);
template std::expected<RowStatus, std::string> read_enum<RowStatus>(const Json&);
template std::expected<RowAction, std::string> read_enum<RowAction>(const Json&);
template std::expected<ImportSourceKind, std::string> read_enum<ImportSourceKind>(const Json&);
template std::expected<BackupSourceTag, std::string> read_enum<BackupSourceTag>(const Json&);

// Needs `kind` and `path`, by key or as the first two array elements. Errors are prefixed with the
// field they belong to.
std::expected<ImportSource, std::string> read_import_source(const Json& value) {
  auto f = Fields::of(value, kSourceKeys, 2, "struct ImportSource");
  if (!f) return std::unexpected(f.error());
  ImportSource out;
  const Json* kind = f->get(0);
  if (kind == nullptr) return std::unexpected(f->missing(0));
  auto k = read_enum<ImportSourceKind>(*kind);
  if (!k) return std::unexpected("kind: " + k.error());
  out.kind = *k;
  const Json* path = f->get(1);
  if (path == nullptr) return std::unexpected(f->missing(1));
  if (!path->is_string()) return std::unexpected(mismatch("path", *path, "a string"));
  out.path = path->get<std::string>();
  // Missing and null both leave the option unset, which is why `read_flag` is not used: it would
  // refuse null and put a default in place of "not said".
  if (const Json* p = f->get(2); p != nullptr && !p->is_null()) {
    if (!p->is_boolean()) return std::unexpected(mismatch("includePasswords", *p, "a boolean"));
    out.include_passwords = p->get<bool>();
  }
  return out;
}

// Needs `mode` and `sections`; the other two fields may be missing. A single bad action fails the
// whole request, so a caller never gets a request with some of its rows dropped.
std::expected<ApplyRequest, std::string> read_apply_request(const Json& value) {
  auto f = Fields::of(value, kApplyKeys, 2, "struct ApplyRequest");
  if (!f) return std::unexpected(f.error());
  ApplyRequest out;
  const Json* mode = f->get(0);
  if (mode == nullptr) return std::unexpected(f->missing(0));
  auto m = read_enum<ImportMode>(*mode);
  if (!m) return std::unexpected("mode: " + m.error());
  out.mode = *m;
  const Json* sections = f->get(1);
  if (sections == nullptr) return std::unexpected(f->missing(1));
  auto s = read_sections("sections", *sections);
  if (!s) return std::unexpected(s.error());
  out.sections = std::move(*s);
  // Without this field the map stays as `ApplyRequest` creates it. A null is refused here, because
  // only a map passes the check.
  if (const Json* actions = f->get(2); actions != nullptr) {
    if (!actions->is_object()) return std::unexpected(mismatch("actions", *actions, "a map"));
    for (const auto& [key, a] : actions->items()) {
      auto action = read_enum<RowAction>(a);
      if (!action) return std::unexpected("actions: " + action.error());
      out.actions[key] = *action;
    }
  }
  // Defaults to true when missing, unlike the flags of the export options, which default to false.
  auto clear = read_flag("clearMissingPaths", f->get(3), true);
  if (!clear) return std::unexpected(clear.error());
  out.clear_missing_paths = *clear;
  return out;
}

// Only `sections` is required, so the array form may be as short as one element: [["servers",
// "vault"]] selects two sections, with no id lists, both flags false and no passwords.
std::expected<ExportOptions, std::string> read_export_options(const Json& value) {
  auto f = Fields::of(value, kExportKeys, 1, "struct ExportOptions");
  if (!f) return std::unexpected(f.error());
  ExportOptions out;
  const Json* sections = f->get(0);
  if (sections == nullptr) return std::unexpected(f->missing(0));
  auto s = read_sections("sections", *sections);
  if (!s) return std::unexpected(s.error());
  out.sections = std::move(*s);
  // A missing list and an empty one stay different in the result, since `read_texts` returns an
  // optional.
  auto servers = read_texts("serverIds", f->get(1));
  if (!servers) return std::unexpected(servers.error());
  out.server_ids = std::move(*servers);
  auto accounts = read_texts("vaultAccountIds", f->get(2));
  if (!accounts) return std::unexpected(accounts.error());
  out.vault_account_ids = std::move(*accounts);
  auto device = read_flag("includeDeviceSettings", f->get(3), false);
  if (!device) return std::unexpected(device.error());
  out.include_device_settings = *device;
  auto encrypt = read_flag("encrypt", f->get(4), false);
  if (!encrypt) return std::unexpected(encrypt.error());
  out.encrypt = *encrypt;
  // The record is returned whole or not at all: a secret read before a
  // later failure is wiped with `out`.
  auto password = read_secret("password", f->get(5));
  if (!password) return std::unexpected(password.error());
  out.password = std::move(*password);
  auto master = read_secret("masterPassword", f->get(6));
  if (!master) return std::unexpected(master.error());
  out.master_password = std::move(*master);
  return out;
}

Json to_json(const ImportSource& v) {
  Json out = Json::object();
  out["kind"] = name_of(v.kind);
  out["path"] = v.path;
  // Written only when it was set, so a source that left the choice open reads back the same way
  // through `read_import_source`.
  if (v.include_passwords) out["includePasswords"] = *v.include_passwords;
  return out;
}

// `before` and `after` are written even when absent, as null, so a reader can tell a missing side
// from an empty text. `secret` appears only when true.
Json to_json(const FieldChange& v) {
  Json out = Json::object();
  out["field"] = v.field;
  out["before"] = optional_text(v.before);
  out["after"] = optional_text(v.after);
  if (v.secret) out["secret"] = true;
  return out;
}

Json to_json(const HostKeyChange& v) { return Json::object({{"before", v.before}, {"after", v.after}}); }

// Optional details, empty lists and false flags are left out to keep rows small, so a reader must
// take a missing key as empty or false. The key, section, status, label, default action and
// allowed actions are written for each row.
Json to_json(const PreviewRow& v) {
  Json out = Json::object();
  out["key"] = v.key;
  out["section"] = name_of(v.section);
  out["status"] = name_of(v.status);
  out["label"] = v.label;
  if (v.detail) out["detail"] = *v.detail;
  if (!v.changes.empty()) {
    Json changes = Json::array();
    for (const auto& c : v.changes) changes.push_back(to_json(c));
    out["changes"] = std::move(changes);
  }
  out["defaultAction"] = name_of(v.default_action);
  out["allowedActions"] = enum_list(v.allowed_actions);
  if (!v.warnings.empty()) out["warnings"] = texts_json(v.warnings);
  if (v.creates_server) out["createsServer"] = true;
  if (v.security) out["security"] = true;
  if (v.host_key_change) out["hostKeyChange"] = to_json(*v.host_key_change);
  if (v.via_path) out["viaPath"] = *v.via_path;
  if (v.command_review) out["commandReview"] = true;
  if (v.missing_path) out["missingPath"] = true;
  return out;
}

// The keys are the names of `RowStatus`, written out by hand, so a renamed or added status must be
// changed here and in its name table. Counts of zero are written too.
Json to_json(const StatusCounts& v) {
  Json out = Json::object();
  out["new"] = v.new_;
  out["same"] = v.same;
  out["different"] = v.different;
  out["policy"] = v.policy;
  out["invalid"] = v.invalid;
  return out;
}

Json to_json(const PreviewSection& v) {
  Json out = Json::object();
  out["section"] = name_of(v.section);
  out["counts"] = to_json(v.counts);
  // Rows stay an array even when there are none, unlike the `changes` of a row, which are left out
  // when empty.
  Json rows = Json::array();
  for (const auto& r : v.rows) rows.push_back(to_json(r));
  out["rows"] = std::move(rows);
  return out;
}

// Each field is written whatever its value. An empty warning list therefore appears as [], while
// `PreviewRow` omits it.
Json to_json(const ApplyResult& v) {
  Json out = Json::object();
  out["added"] = v.added;
  out["replaced"] = v.replaced;
  out["kept"] = v.kept;
  out["duplicated"] = v.duplicated;
  out["skippedPolicy"] = v.skipped_policy;
  out["serversCreated"] = v.servers_created;
  out["warnings"] = texts_json(v.warnings);
  out["backup"] = v.backup;
  return out;
}

Json to_json(const UndoResult& v) {
  Json out = Json::object();
  out["restored"] = v.restored;
  out["vaultLocked"] = v.vault_locked;
  return out;
}

Json to_json(const ExportResult& v) {
  Json out = Json::object();
  out["path"] = v.path;
  out["fileName"] = v.file_name;
  out["sha256"] = v.sha256;
  out["encrypted"] = v.encrypted;
  // Uses the same names that `read_sections` accepts, so this list can be sent back as the
  // sections of a later request.
  out["sections"] = enum_list(v.sections);
  out["counts"] = v.counts;
  return out;
}

Json to_json(const BackupInfo& v) {
  Json out = Json::object();
  out["name"] = v.name;
  out["createdAt"] = v.created_at;
  out["source"] = name_of(v.source);
  // The mode is optional, and the key is left out when the backup has none.
  if (v.mode) out["mode"] = name_of(*v.mode);
  return out;
}

}  // namespace orv_store::portability::view
