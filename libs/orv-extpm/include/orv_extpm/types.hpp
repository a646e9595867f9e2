// The records of the password-manager layer with their fixed JSON forms, and
// its one error type. None of these records holds a secret.
//
// Reading: an object by key (unknown keys skipped), or an array by position;
// null is the same as absent. Writing: absent optional members are left out,
// except in ItemSummary and ProfileStatus, which always write all keys.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"

namespace orv_extpm::types {

using orv_core::Json;

// Why a record did not read; the text names the record or the key.
struct DecodeError {
  std::string message;
};

enum class ProviderKind : std::uint8_t { Bitwarden, OnePassword };

std::string_view name(ProviderKind kind);  // "bitwarden" or "1password"
Json serialize(ProviderKind kind);
// The exact name, or a one-member object {name: null}.
std::expected<ProviderKind, DecodeError> read_provider_kind(const Json& value);

struct ExtPmProfile {
  std::string id;
  ProviderKind provider = ProviderKind::Bitwarden;
  std::string name;
  std::optional<std::string> cli_path;
  std::optional<std::string> server_url;
  std::optional<std::string> account;
  std::int64_t created_at = 0;

  Json serialize() const;
  static std::expected<ExtPmProfile, DecodeError> deserialize(const Json& value);
  friend bool operator==(const ExtPmProfile&, const ExtPmProfile&) = default;
};

struct RefDisplay {
  std::string item_name;
  std::optional<std::string> vault_name;
  std::optional<std::string> username;
  std::int64_t checked_at = 0;

  Json to_json() const;
  std::string serialize() const;  // compact text
  static std::expected<RefDisplay, DecodeError> from_json(const Json& value);
  static std::expected<RefDisplay, DecodeError> deserialize(std::string_view text);
  friend bool operator==(const RefDisplay&, const RefDisplay&) = default;
};

// A vault account's link to an item; the vault keeps serialize()'s text.
struct ExternalRef {
  std::string profile_id;
  std::string item_id;
  std::optional<std::string> vault_id;
  std::optional<std::string> field;
  std::optional<RefDisplay> display;

  Json to_json() const;
  std::string serialize() const;  // compact text, keys in their fixed order
  static std::expected<ExternalRef, DecodeError> from_json(const Json& value);
  static std::expected<ExternalRef, DecodeError> deserialize(std::string_view text);
  friend bool operator==(const ExternalRef&, const ExternalRef&) = default;
};

// One search hit; every key is written, an absent value as null.
struct ItemSummary {
  std::string id;
  std::string name;
  std::optional<std::string> username;
  std::vector<std::string> uris;
  std::optional<std::string> vault_id;
  std::optional<std::string> vault_name;

  Json serialize() const;
  friend bool operator==(const ItemSummary&, const ItemSummary&) = default;
};

// How a run of the tool ended when it failed: its exit status, the signal
// that ended it, or the system's error when it could not be started; with the
// program's file name and its own words (cleaned for showing). Kept with the
// error so a crash can be told from a refusal.
struct ProgramExit {
  std::optional<int> status = std::nullopt;
  std::optional<int> signal = std::nullopt;
  std::optional<int> start_error = std::nullopt;  // errno of a start that failed
  std::string program = {};
  std::string said = {};

  // {"exitStatus": n}, {"signal": n, "signalName": "SIGSEGV"} or
  // {"startError": "EACCES"}, with "toolMessage" when it said something; a
  // name is left out for a number the system has no name for.
  Json to_json() const;
  // How it ended, what it said and what to try, in the interface language.
  std::string explained() const;
  friend bool operator==(const ProgramExit&, const ProgramExit&) = default;
};

struct ProviderState {
  enum class Kind : std::uint8_t {
    NoCli,
    NotInstalled,
    TooOld,
    LoggedOut,
    Locked,
    Unlocked,
    PolicyBlocked,
    Error,
  };
  Kind kind = Kind::NoCli;
  std::string detail;  // the version of TooOld, the error code name of Error
  std::optional<ProgramExit> exit;  // of Error, when the tool's last run failed

  static ProviderState of(Kind kind) { return {kind, {}, {}}; }
  static ProviderState too_old(std::string version) { return {Kind::TooOld, std::move(version), {}}; }
  static ProviderState error(std::string code, std::optional<ProgramExit> exit = std::nullopt) {
    return {Kind::Error, std::move(code), std::move(exit)};
  }
  Json serialize() const;
  friend bool operator==(const ProviderState&, const ProviderState&) = default;
};

struct ProfileStatus {
  std::string profile_id;
  ProviderKind provider = ProviderKind::Bitwarden;
  std::string name;
  ProviderState state;
  std::optional<std::string> version;
  bool cli_path_locked = false;

  Json serialize() const;
};

// The pin of a chosen program file: equal when both members are.
struct CliStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;

  Json serialize() const;
  static std::expected<CliStamp, DecodeError> deserialize(const Json& value);
  friend bool operator==(const CliStamp&, const CliStamp&) = default;
};

// The whole profiles file as a record. Read only from an object, refused as a
// whole when any member does not fit; keys it does not know are kept, in
// their order, and written after its own.
struct ProfilesFile {
  std::uint32_t version = 1;
  std::vector<ExtPmProfile> profiles;
  std::uint32_t idle_lock_minutes = 30;
  std::uint32_t cache_seconds = 300;
  bool lock_with_vault = false;
  bool cache_default_migrated = false;  // absent in files older than the key
  std::map<std::string, CliStamp> cli_stamps;
  std::map<std::string, std::vector<std::string>> write_offer_muted;
  Json other = Json::object();

  // What a file that does not exist yet holds.
  static ProfilesFile fresh();
  Json serialize() const;  // the two maps only when not empty
  static std::expected<ProfilesFile, DecodeError> deserialize(const Json& value);
};

// Milliseconds spent in the tool per step since they were last taken.
struct StepTimings {
  std::uint64_t version_ms = 0;
  std::uint64_t unlock_ms = 0;
  std::uint64_t get_ms = 0;
  std::uint64_t sync_ms = 0;

  Json to_json() const;  // only the members that are not 0
  friend bool operator==(const StepTimings&, const StepTimings&) = default;
};

// Why profiles are locked; name() is the word audit records carry.
enum class LockReason : std::uint8_t { User, Idle, Sleep, VaultLock, AppExit, ProfileChanged };
std::string_view name(LockReason reason);

// The manager's copy of the administrator's password-manager rules.
struct ExtPmPolicy {
  std::optional<std::vector<ProviderKind>> allowed_providers;
  std::map<ProviderKind, std::string> cli_paths;
  std::uint32_t cache_max_seconds = 600;
  bool allow_write = true;

  bool allows(ProviderKind kind) const;
};

class ExtPmError {
 public:
  enum class Code : std::uint8_t {
    Locked,
    NeedLogin,
    NotFound,
    Denied,
    Timeout,
    NoCli,
    UnsafeCli,
    PolicyBlocked,
    Cancelled,
    Network,
    TwoFactorRequired,
    BadPassword,
    Conflict,
    NoBaseline,
    Failed,
  };

  explicit ExtPmError(Code code) : code_(code) {}
  static ExtPmError failed(std::string_view reason) {
    ExtPmError e(Code::Failed);
    e.reason_ = reason;
    return e;
  }
  static ExtPmError two_factor(std::vector<std::uint8_t> methods) {
    ExtPmError e(Code::TwoFactorRequired);
    e.methods_ = std::move(methods);
    return e;
  }

  Code code() const { return code_; }
  std::string_view code_name() const;
  // The fixed reason word of Failed; empty otherwise.
  const std::string& reason() const { return reason_; }
  const std::vector<std::uint8_t>& methods() const { return methods_; }
  // How the tool's run ended, when the error came from a failed run.
  const std::optional<ProgramExit>& exit() const { return exit_; }
  ExtPmError with_exit(ProgramExit exit) && {
    exit_ = std::move(exit);
    return std::move(*this);
  }

  orv_i18n::Msg msg() const;
  // In the interface language. A plain failure is how the run ended, what
  // the tool said and what to try; a start that failed adds that to the
  // code's sentence, and a code read from the tool's words adds those words.
  std::string message() const;

  // The exit is a diagnostic: it does not make two errors mean different things.
  friend bool operator==(const ExtPmError& a, const ExtPmError& b) {
    return a.code_ == b.code_ && a.reason_ == b.reason_ && a.methods_ == b.methods_;
  }

 private:
  Code code_;
  std::string reason_;
  std::vector<std::uint8_t> methods_;
  std::optional<ProgramExit> exit_;
};

// A canonical version-4 UUID: 36 lower-case hexadecimal characters with
// hyphens, the text equal to the parsed UUID formatted again.
bool is_valid_profile_id(std::string_view text);

// A new random version-4 id; fails only when the system's random source does.
std::expected<std::string, ExtPmError> new_profile_id();

}  // namespace orv_extpm::types
