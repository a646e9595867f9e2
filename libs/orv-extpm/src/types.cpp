/*
 * Converts profiles, item references, status records and the profiles file to JSON, reads back
 * those that are stored, and words tool failures for the user. The record readers go through
 * `fields_of`, which lines up a record's values with a key table, then check the slots in turn and
 * return the first `DecodeError`. `ProfilesFile` instead walks its keys itself, so that it can
 * carry unknown ones along. `ExtPmError::message` joins a sentence for the code with what
 * `ProgramExit::explained` tells of the run. Several enums are turned into words by their numeric
 * value, so those tables must follow the enumerators' order.
 */
#include "orv_extpm/types.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>

#include "orv_core/jsjson.hpp"

namespace orv_extpm::types {
namespace {

std::string type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_float: return "floating point";
    // Signed and unsigned integers are separate types in the JSON library; both land here.
    default: return "integer";
  }
}

// The number 5 where text is wanted gives "invalid type: integer, expected a string".
DecodeError wrong_type(const Json& v, std::string_view expected) {
  return {"invalid type: " + type_word(v) + ", expected " + std::string(expected)};
}

// A record's fields, from an object by key or from an array by position;
// null counts as absent.
std::expected<std::vector<const Json*>, DecodeError> fields_of(
    const Json& v, std::string_view record, std::span<const std::string_view> names) {
  // Slot i belongs to `names[i]` and stays null when the value is absent. The pointers reach into
  // `v`, which must outlive them.
  std::vector<const Json*> out(names.size(), nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto it = v.find(std::string(names[i]));
      // Keys that `names` doesn't list are passed over without an error.
      if (it != v.end() && !it->is_null()) out[i] = &*it;
    }
    return out;
  }
  if (v.is_array()) {
    // A shorter array is fine and leaves the last slots null; a longer one is refused. Three
    // elements for `CliStamp` give "invalid length 3, expected struct CliStamp with 2 elements".
    if (v.size() > names.size())
      return std::unexpected(DecodeError{"invalid length " + std::to_string(v.size()) + ", expected " +
                                         std::string(record) + " with " +
                                         std::to_string(names.size()) + " elements"});
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!v[i].is_null()) out[i] = &v[i];
    return out;
  }
  return std::unexpected(wrong_type(v, record));
}

DecodeError missing(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

// Absent is told by a null pointer, as `fields_of` leaves it. A JSON null passed in directly would
// be a type error.
std::expected<std::optional<std::string>, DecodeError> opt_text(const Json* v) {
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(wrong_type(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::string, DecodeError> req_text(const Json* v, std::string_view key) {
  if (v == nullptr) return std::unexpected(missing(key));
  auto t = opt_text(v);
  if (!t) return std::unexpected(t.error());
  // The outer `*` opens the optional and the inner one the expected. The optional is filled,
  // because `v` was checked for null above. An empty string passes as present.
  return std::move(**t);
}

std::expected<std::int64_t, DecodeError> i64_or_zero(const Json* v) {
  if (v == nullptr) return 0;
  // Tested first because `is_number_integer` is true for unsigned values too, and reading those as
  // signed would wrap: 9223372036854775808 is one past the limit and is refused here.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(DecodeError{"invalid value: integer out of range for i64"});
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::unexpected(wrong_type(*v, "i64"));
}

// Leaves the key out when there is no value, where `or_null` writes an explicit null.
void put_opt(Json& out, const char* key, const std::optional<std::string>& v) {
  if (v) out[key] = *v;
}

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::expected<Json, DecodeError> parse_text(std::string_view text) {
  auto v = orv_core::json::parse_strict(text);
  if (!v) return std::unexpected(DecodeError{v.error().message});
  return std::move(*v);
}

// The order is part of the format: the readers use these positions as slot numbers, and a record
// given as an array is read by them. Moving a key means changing its reader too.
constexpr std::string_view kProfileKeys[] = {"id",        "provider", "name",     "cliPath",
                                             "serverUrl", "account",  "createdAt"};
constexpr std::string_view kDisplayKeys[] = {"itemName", "vaultName", "username", "checkedAt"};
constexpr std::string_view kRefKeys[] = {"profileId", "itemId", "vaultId", "field", "display"};
constexpr std::string_view kStampKeys[] = {"size", "mtimeNs"};

// "EACCES", or the number for one the system has no name for.
std::string errno_word(int err) {
  // A glibc call that returns null for an unknown number.
  const char* name = ::strerrorname_np(err);
  return name != nullptr ? std::string(name) : std::to_string(err);
}

}  // namespace

std::string_view name(ProviderKind kind) {
  // Anything but Bitwarden comes out as `1password`, so a further kind needs a branch here and in
  // `read_provider_kind`.
  return kind == ProviderKind::Bitwarden ? "bitwarden" : "1password";
}

std::string_view name(LockReason reason) {
  // Indexed by the enumerator's value with no bounds check, so a new reason needs its word at the
  // same position.
  static constexpr std::string_view kNames[] = {"user",     "idle",     "sleep",
                                                "vault-lock", "app-exit", "profile-changed"};
  return kNames[static_cast<std::size_t>(reason)];
}

Json serialize(ProviderKind kind) { return Json(std::string(name(kind))); }

std::expected<ProviderKind, DecodeError> read_provider_kind(const Json& value) {
  const Json* v = &value;
  std::string word;
  // Besides the plain word, an object with one key and a null value is taken: `{"bitwarden":
  // null}` reads like `"bitwarden"`.
  if (v->is_object() && v->size() == 1 && v->begin()->is_null()) {
    word = v->begin().key();
  } else if (v->is_string()) {
    word = v->get<std::string>();
  } else {
    return std::unexpected(wrong_type(value, "enum ProviderKind"));
  }
  if (word == "bitwarden") return ProviderKind::Bitwarden;
  if (word == "1password") return ProviderKind::OnePassword;
  return std::unexpected(
      DecodeError{"unknown variant `" + word + "`, expected `bitwarden` or `1password`"});
}

Json ExtPmProfile::serialize() const {
  Json out = Json::object();
  out["id"] = id;
  // Qualified because the member `serialize` hides the free function of that name.
  out["provider"] = types::serialize(provider);
  out["name"] = name;
  put_opt(out, "cliPath", cli_path);
  put_opt(out, "serverUrl", server_url);
  put_opt(out, "account", account);
  out["createdAt"] = created_at;
  return out;
}

std::expected<ExtPmProfile, DecodeError> ExtPmProfile::deserialize(const Json& value) {
  auto f = fields_of(value, "struct ExtPmProfile", kProfileKeys);
  if (!f) return std::unexpected(f.error());
  ExtPmProfile p;
  auto id = req_text((*f)[0], "id");
  if (!id) return std::unexpected(id.error());
  p.id = std::move(*id);
  // Checked by hand, since `read_provider_kind` takes a reference and the slot may be null.
  if ((*f)[1] == nullptr) return std::unexpected(missing("provider"));
  auto kind = read_provider_kind(*(*f)[1]);
  if (!kind) return std::unexpected(kind.error());
  p.provider = *kind;
  auto nm = req_text((*f)[2], "name");
  if (!nm) return std::unexpected(nm.error());
  p.name = std::move(*nm);
  // Slots 3, 4 and 5 in the order of `kProfileKeys`: `cliPath`, `serverUrl`, `account`. The two
  // lists must stay in step.
  std::optional<std::string>* opts[] = {&p.cli_path, &p.server_url, &p.account};
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = opt_text((*f)[3 + i]);
    if (!t) return std::unexpected(t.error());
    *opts[i] = std::move(*t);
  }
  // A missing or null `createdAt` reads as 0 rather than failing.
  auto created = i64_or_zero((*f)[6]);
  if (!created) return std::unexpected(created.error());
  p.created_at = *created;
  return p;
}

Json RefDisplay::to_json() const {
  Json out = Json::object();
  out["itemName"] = item_name;
  put_opt(out, "vaultName", vault_name);
  put_opt(out, "username", username);
  // Written even when 0, the value that a missing key is read back as.
  out["checkedAt"] = checked_at;
  return out;
}

std::string RefDisplay::serialize() const { return orv_core::jsjson::to_js_compact(to_json()); }

// Only `itemName` is required. A missing `checkedAt` becomes 0, while one of the wrong type still
// fails the record.
std::expected<RefDisplay, DecodeError> RefDisplay::from_json(const Json& value) {
  auto f = fields_of(value, "struct RefDisplay", kDisplayKeys);
  if (!f) return std::unexpected(f.error());
  RefDisplay d;
  auto item = req_text((*f)[0], "itemName");
  if (!item) return std::unexpected(item.error());
  d.item_name = std::move(*item);
  auto vault = opt_text((*f)[1]);
  if (!vault) return std::unexpected(vault.error());
  d.vault_name = std::move(*vault);
  auto user = opt_text((*f)[2]);
  if (!user) return std::unexpected(user.error());
  d.username = std::move(*user);
  auto checked = i64_or_zero((*f)[3]);
  if (!checked) return std::unexpected(checked.error());
  d.checked_at = *checked;
  return d;
}

// Bad JSON and a well-formed value of the wrong shape both come back as a `DecodeError`, told
// apart only by the message.
std::expected<RefDisplay, DecodeError> RefDisplay::deserialize(std::string_view text) {
  auto v = parse_text(text);
  if (!v) return std::unexpected(v.error());
  return from_json(*v);
}

Json ExternalRef::to_json() const {
  Json out = Json::object();
  out["profileId"] = profile_id;
  out["itemId"] = item_id;
  put_opt(out, "vaultId", vault_id);
  put_opt(out, "field", field);
  // Nested as an object, not as the text that `RefDisplay::serialize` gives.
  if (display) out["display"] = display->to_json();
  return out;
}

std::string ExternalRef::serialize() const { return orv_core::jsjson::to_js_compact(to_json()); }

std::expected<ExternalRef, DecodeError> ExternalRef::from_json(const Json& value) {
  auto f = fields_of(value, "struct ExternalRef", kRefKeys);
  if (!f) return std::unexpected(f.error());
  ExternalRef r;
  auto profile = req_text((*f)[0], "profileId");
  if (!profile) return std::unexpected(profile.error());
  r.profile_id = std::move(*profile);
  auto item = req_text((*f)[1], "itemId");
  if (!item) return std::unexpected(item.error());
  r.item_id = std::move(*item);
  auto vault = opt_text((*f)[2]);
  if (!vault) return std::unexpected(vault.error());
  r.vault_id = std::move(*vault);
  auto field = opt_text((*f)[3]);
  if (!field) return std::unexpected(field.error());
  r.field = std::move(*field);
  // A missing or null display is fine, but a malformed one fails the whole reference.
  if ((*f)[4] != nullptr) {
    auto d = RefDisplay::from_json(*(*f)[4]);
    if (!d) return std::unexpected(d.error());
    r.display = std::move(*d);
  }
  return r;
}

std::expected<ExternalRef, DecodeError> ExternalRef::deserialize(std::string_view text) {
  auto v = parse_text(text);
  if (!v) return std::unexpected(v.error());
  return from_json(*v);
}

Json ItemSummary::serialize() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["username"] = or_null(username);
  // Set up before the loop so that an item without addresses still gets an empty array.
  out["uris"] = Json::array();
  for (const auto& u : uris) out["uris"].push_back(u);
  out["vaultId"] = or_null(vault_id);
  out["vaultName"] = or_null(vault_name);
  return out;
}

// Holds only what is known about the run. `ProviderState::serialize` merges these keys into its
// own object, so they must not clash with `state`, `version` or `code`.
Json ProgramExit::to_json() const {
  Json out = Json::object();
  if (status) out["exitStatus"] = *status;
  if (signal) {
    out["signal"] = *signal;
    // The library gives the name without its prefix: signal 9 is `KILL`, written as `SIGKILL`. A
    // number it doesn't know gets no `signalName`.
    if (const char* abbrev = ::sigabbrev_np(*signal)) out["signalName"] = "SIG" + std::string(abbrev);
  }
  if (start_error) out["startError"] = errno_word(*start_error);
  if (!said.empty()) out["toolMessage"] = said;
  return out;
}

// Builds up to three sentences in the current language: how the run ended, what the tool said, and
// a hint. A start error outranks a signal, and a signal outranks an exit status. The result is
// empty when nothing is known.
std::string ProgramExit::explained() const {
  const auto lang = orv_i18n::language();
  auto render = [&](std::string_view key) {
    return orv_i18n::Msg(std::string("be.vault.extpm.run.") + std::string(key)).arg("program", program);
  };
  std::string out;
  std::string_view hint = "tryAgain";
  if (start_error) {
    // EACCES and EPERM read as not executable and ENOEXEC as not runnable. Other errors are shown
    // by name through `errno_word`.
    const bool refused = *start_error == EACCES || *start_error == EPERM;
    if (refused || *start_error == ENOEXEC) {
      out = render(refused ? "notExecutable" : "notRunnable").render_in(lang);
    } else {
      out = render("notStarted").arg("error", errno_word(*start_error)).render_in(lang);
    }
    hint = "tryOther";
  } else if (signal) {
    const char* abbrev = ::sigabbrev_np(*signal);
    const std::string number = std::to_string(*signal);
    // Signal 11 shows as "11 (SIGSEGV)", and one without a known name as the bare number.
    out = render("signal").arg("signal", abbrev != nullptr ? number + " (SIG" + abbrev + ")" : number).render_in(lang);
    hint = "tryCrash";
  } else if (status) {
    out = render("exitStatus").arg("status", *status).render_in(lang);
  }
  if (!said.empty()) {
    if (!out.empty()) out += ' ';
    out += orv_i18n::Msg("be.vault.extpm.run.said").arg("text", said).render_in(lang);
  }
  // Returns before the hint is added, so a hint never stands alone.
  if (out.empty()) return out;
  return out + ' ' + render(hint).render_in(lang);
}

Json ProviderState::serialize() const {
  // Indexed by `kind`, so the words must keep the order of its enumerators.
  static constexpr std::string_view kWords[] = {"noCli",  "notInstalled", "tooOld",        "loggedOut",
                                                "locked", "unlocked",     "policyBlocked", "error"};
  Json out = Json::object();
  out["state"] = std::string(kWords[static_cast<std::size_t>(kind)]);
  // `detail` has two uses: the version for `TooOld`, the error code for `Error`. For other kinds
  // it isn't written.
  if (kind == Kind::TooOld) out["version"] = detail;
  if (kind == Kind::Error) {
    out["code"] = detail;
    // Merged at the same level, so `exitStatus` and the rest sit beside `code` and not in an
    // object of their own.
    if (exit) out.update(exit->to_json());
  }
  return out;
}

Json ProfileStatus::serialize() const {
  Json out = Json::object();
  out["profileId"] = profile_id;
  out["provider"] = types::serialize(provider);
  out["name"] = name;
  out["state"] = state.serialize();
  // Null when unknown, so the key is there in either case.
  out["version"] = or_null(version);
  out["cliPathLocked"] = cli_path_locked;
  return out;
}

Json CliStamp::serialize() const {
  Json out = Json::object();
  out["size"] = size;
  out["mtimeNs"] = mtime_ns;
  return out;
}

std::expected<CliStamp, DecodeError> CliStamp::deserialize(const Json& value) {
  auto f = fields_of(value, "struct CliStamp", kStampKeys);
  if (!f) return std::unexpected(f.error());
  if ((*f)[0] == nullptr) return std::unexpected(missing("size"));
  if (!(*f)[0]->is_number_unsigned()) return std::unexpected(wrong_type(*(*f)[0], "u64"));
  // Must come before `i64_or_zero`, which would turn a missing time into 0. Unlike `size`, the
  // time may be negative.
  if ((*f)[1] == nullptr) return std::unexpected(missing("mtimeNs"));
  auto mtime = i64_or_zero((*f)[1]);
  if (!mtime) return std::unexpected(mtime.error());
  return CliStamp{(*f)[0]->get<std::uint64_t>(), *mtime};
}

// For a file that starts out new: the migration flag is already set. `deserialize` starts from a
// plain `ProfilesFile` instead, so a stored file without the key keeps the member's default.
ProfilesFile ProfilesFile::fresh() {
  ProfilesFile f;
  f.cache_default_migrated = true;
  return f;
}

Json ProfilesFile::serialize() const {
  Json out = Json::object();
  out["version"] = version;
  out["profiles"] = Json::array();
  for (const auto& p : profiles) out["profiles"].push_back(p.serialize());
  out["idleLockMinutes"] = idle_lock_minutes;
  out["cacheSeconds"] = cache_seconds;
  out["lockWithVault"] = lock_with_vault;
  out["cacheDefaultMigrated"] = cache_default_migrated;
  // Empty maps are left out of the file, here and for `writeOfferMuted`.
  if (!cli_stamps.empty()) {
    Json stamps = Json::object();
    for (const auto& [id, stamp] : cli_stamps) stamps[id] = stamp.serialize();
    out["cliStamps"] = std::move(stamps);
  }
  if (!write_offer_muted.empty()) {
    Json muted = Json::object();
    for (const auto& [id, items] : write_offer_muted) muted[id] = items;
    out["writeOfferMuted"] = std::move(muted);
  }
  // Puts back the keys that `deserialize` didn't know, so reading and rewriting the file doesn't
  // lose them. Coming last, an entry here would overwrite a known key of the same name.
  for (const auto& [key, value] : other.items()) out[key] = value;
  return out;
}

// Takes an object only, with no array form. A missing key keeps its default, but a null for a
// known key is a type error, unlike in the records read through `fields_of`.
std::expected<ProfilesFile, DecodeError> ProfilesFile::deserialize(const Json& value) {
  if (!value.is_object()) return std::unexpected(wrong_type(value, "struct ProfilesFile"));
  ProfilesFile f;
  auto u32 = [](const Json& v, std::uint32_t& out) -> std::expected<void, DecodeError> {
    // The type test must come first: it turns away negatives and fractions before the value is
    // read as unsigned. 4294967295 passes, 4294967296 doesn't.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(wrong_type(v, "u32"));
    out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return {};
  };
  auto boolean = [](const Json& v, bool& out) -> std::expected<void, DecodeError> {
    if (!v.is_boolean()) return std::unexpected(wrong_type(v, "a boolean"));
    out = v.get<bool>();
    return {};
  };
  for (const auto& [key, v] : value.items()) {
    // Starts out as success. The branches that return their errors directly leave it so, and the
    // check at the end of the loop passes.
    std::expected<void, DecodeError> ok;
    if (key == "version") {
      ok = u32(v, f.version);
    } else if (key == "idleLockMinutes") {
      ok = u32(v, f.idle_lock_minutes);
    } else if (key == "cacheSeconds") {
      ok = u32(v, f.cache_seconds);
    } else if (key == "lockWithVault") {
      ok = boolean(v, f.lock_with_vault);
    } else if (key == "cacheDefaultMigrated") {
      ok = boolean(v, f.cache_default_migrated);
    } else if (key == "profiles") {
      if (!v.is_array()) return std::unexpected(wrong_type(v, "a sequence"));
      for (const auto& p : v) {
        auto profile = ExtPmProfile::deserialize(p);
        if (!profile) return std::unexpected(profile.error());
        f.profiles.push_back(std::move(*profile));
      }
    } else if (key == "cliStamps") {
      if (!v.is_object()) return std::unexpected(wrong_type(v, "a map"));
      for (const auto& [id, stamp] : v.items()) {
        auto s = CliStamp::deserialize(stamp);
        if (!s) return std::unexpected(s.error());
        f.cli_stamps[id] = *s;
      }
    } else if (key == "writeOfferMuted") {
      if (!v.is_object()) return std::unexpected(wrong_type(v, "a map"));
      for (const auto& [id, items] : v.items()) {
        if (!items.is_array()) return std::unexpected(wrong_type(items, "a sequence"));
        // Creates the entry even when the array is empty, so an id with no items survives a
        // rewrite.
        auto& list = f.write_offer_muted[id];
        for (const auto& item : items) {
          if (!item.is_string()) return std::unexpected(wrong_type(item, "a string"));
          list.push_back(item.get<std::string>());
        }
      }
    } else {
      // Kept as it stands for `serialize` to write back.
      f.other[key] = v;
    }
    if (!ok) return std::unexpected(ok.error());
  }
  return f;
}

Json StepTimings::to_json() const {
  Json out = Json::object();
  const std::pair<const char*, std::uint64_t> members[] = {
      {"versionMs", version_ms}, {"unlockMs", unlock_ms}, {"getMs", get_ms}, {"syncMs", sync_ms}};
  for (const auto& [key, ms] : members)
    if (ms != 0) out[key] = ms;
  return out;
}

bool ExtPmPolicy::allows(ProviderKind kind) const {
  // No list at all allows any provider; an empty list allows none.
  return !allowed_providers ||
         std::find(allowed_providers->begin(), allowed_providers->end(), kind) !=
             allowed_providers->end();
}

std::string_view ExtPmError::code_name() const {
  // Indexed by `code_`. `msg` also builds message keys from these words, so renaming one changes
  // which text is looked up.
  static constexpr std::string_view kNames[] = {
      "locked",  "needLogin", "notFound",          "denied",      "timeout",
      "noCli",   "unsafeCli", "policyBlocked",     "cancelled",   "network",
      "twoFactorRequired",    "badPassword",       "conflict",    "noBaseline",
      "failed"};
  return kNames[static_cast<std::size_t>(code_)];
}

orv_i18n::Msg ExtPmError::msg() const {
  // Its message key is `twoFactor`, not the code's own word `twoFactorRequired`, so the general
  // rule at the end wouldn't find it.
  if (code_ == Code::TwoFactorRequired) return orv_i18n::Msg("be.vault.extpm.twoFactor");
  if (code_ == Code::Failed) {
    // The failures a user can act on have sentences of their own; the rest
    // are faults of this app, named by their word for a report.
    if (reason_ == "parse") return orv_i18n::Msg("be.vault.extpm.failedParse");
    if (reason_ == "version") return orv_i18n::Msg("be.vault.extpm.failedVersion");
    if (reason_ == "tooOld") return orv_i18n::Msg("be.vault.extpm.failedTooOld");
    if (reason_ == "accountRequired") return orv_i18n::Msg("be.vault.extpm.failedAccountRequired");
    return std::move(orv_i18n::Msg("be.vault.extpm.failed").arg("reason", reason_));
  }
  // `Locked`, for one, becomes `be.vault.extpm.locked`.
  return orv_i18n::Msg("be.vault.extpm." + std::string(code_name()));
}

std::string ExtPmError::message() const {
  const auto lang = orv_i18n::language();
  std::string text = msg().render_in(lang);
  if (!exit_) return text;
  // A plain failure is told by how the run ended: its reason word ("cli")
  // means nothing to the user.
  if (code_ == Code::Failed) {
    std::string how = exit_->explained();
    // Falls back to the general sentence when the run left nothing to tell.
    return how.empty() ? text : how;
  }
  // The code's sentence stays in front, and the reason the program didn't start follows with its
  // hint.
  if (exit_->start_error) return text + ' ' + exit_->explained();
  // A code read from the tool's words is a guess at the cause: the words
  // themselves go along. The precise ones need no quote.
  const bool precise = code_ == Code::BadPassword || code_ == Code::Cancelled || code_ == Code::TwoFactorRequired;
  if (precise || exit_->said.empty()) return text;
  return text + ' ' + orv_i18n::Msg("be.vault.extpm.run.said").arg("text", exit_->said).render_in(lang);
}

// Accepts only the form `new_profile_id` writes: 36 characters, lowercase hex, dashes at 8, 13, 18
// and 23, and the UUID version digit 4 at position 14. Uppercase is refused.
bool is_valid_profile_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4';
}

std::expected<std::string, ExtPmError> new_profile_id() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  // `getrandom` may be interrupted or give fewer bytes than asked, so the loop goes on from `got`
  // until 16 are in. Any other error ends in `Failed` with the reason `random`.
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(ExtPmError::failed("random"));
    got += static_cast<std::size_t>(n);
  }
  // Puts the version into the high half and keeps the low half: 0xAB becomes 0x4B. Six bytes and
  // two dashes come before it, so its 4 lands at position 14.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10, the UUID variant: 0xFF becomes 0xBF, and the digit is one of 8,
  // 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // A dash before bytes 4, 6, 8 and 10 falls at positions 8, 13, 18 and 23; 32 digits and 4
    // dashes make 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace orv_extpm::types
