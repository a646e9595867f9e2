// Which folder holds the program's data: an override variable, a portable
// "data" folder beside the program (Windows rules only), or the per-user
// folder. Also the marker file that claims a portable folder for one user,
// the Windows path-comparison rules and the marker's time stamp.
//
// Everything here is a pure decision over its inputs except probe_writable()
// and write_marker(), so every platform's rules run on any host.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/envvar.hpp"
#include "orv_core/error.hpp"
#include "orv_core/json.hpp"
#include "orv_core/platform.hpp"

namespace orv_core::datadir {

enum class Reason {
  Env,           // the override variable named the folder
  BesideExe,     // the portable folder beside the program
  Default,       // the per-user folder (empty when none can be formed)
  Unwritable,    // portable folder wanted but not writable
  ProtectedDir,  // the program lies in a protected system folder
  OtherOwner,    // the portable folder is claimed by another user
  Occupied,      // the portable folder holds content that is not a profile
  UserChoice,    // the user chose the per-user folder over an unwritable one
  LegacyFolder,  // adopting an earlier product's folder failed; it is used itself
};

// "env", "besideExe", "default", "unwritable", "protectedDir", "otherOwner",
// "occupied", "userChoice", "legacyFolder".
std::string_view reason_name(Reason reason);

using Probe = std::function<bool(const std::filesystem::path& dir)>;

struct Inputs {
  std::optional<std::filesystem::path> exe_dir;  // folder of the running program
  std::optional<std::string> user_sid;           // owner text of the current user
  envvar::Lookup env;                            // plain variable names
  Probe probe;                                   // normally probe_writable; required
  bool preview = false;                          // "Varnhelm-preview" per-user folder
  Platform platform = Platform::Linux;
};

struct Use {
  std::filesystem::path dir;  // empty: no per-user folder could be formed
  Reason reason;
};

// An unclaimed, writable portable folder: move the profile from `sources`
// into it, and use `fallback` if that fails.
struct ClaimPortable {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> sources;
  std::filesystem::path fallback;
};

// A portable folder of this user (or with an unreadable marker) that cannot be
// written now: retry, use `fallback`, or quit.
struct PortableUnwritable {
  std::filesystem::path dir;
  std::filesystem::path fallback;
};

using Decision = std::variant<Use, ClaimPortable, PortableUnwritable>;

// Never fails; every problem becomes a reason. Runs `probe` at most once.
Decision decide(const Inputs& in);

// The decided folder as reported to the user, diagnostics and the audit log.
struct Location {
  std::filesystem::path dir;
  Reason reason = Reason::Default;
  bool readable_by_others = false;
  // The folder the profile was copied from at this start, if any.
  std::optional<std::filesystem::path> copied_from;

  // {"dir", "reason", "readableByOthers", "renamedFrom"}; "renamedFrom" only
  // when `copied_from` is set and its last name is not "Varnhelm" (ASCII case
  // ignored).
  Json to_json() const;
};

inline constexpr std::string_view marker_file() { return "varnhelm-data.json"; }

struct Marker {
  std::uint32_t v = 1;
  std::string created_by;
  std::optional<std::string> owner_sid;
  std::optional<std::string> migrated_from;
  std::string migrated_at;
};

struct MarkerAbsent {};
struct MarkerUnreadable {};
using MarkerRead = std::variant<MarkerAbsent, MarkerUnreadable, Marker>;

// Absent when the file or a folder on its path does not exist; unreadable on
// any other read error, a repeated key, a missing required key or a wrong type.
MarkerRead read_marker(const std::filesystem::path& dir);

// Writes a fresh marker ("v" 1, "migratedAt" now), owner-only. Errors name the
// marker's path.
std::expected<void, error::Error> write_marker(
    const std::filesystem::path& dir, std::string_view created_by,
    const std::optional<std::string>& owner_sid,
    const std::optional<std::filesystem::path>& migrated_from);

// Creates the folder if needed and writes and removes a probe file in it. A
// folder created only for the test is removed again. Never fails.
bool probe_writable(const std::filesystem::path& dir);

// Whether the program folder lies below "ProgramFiles", "ProgramFiles(x86)",
// "ProgramW6432", "WINDIR" or "SystemRoot".
bool is_protected_dir(std::string_view exe_dir, const envvar::Lookup& env);

// Per-user folders of this and earlier product names that a profile may be
// moved from, first the current one; empty when no application-data folder
// can be formed.
std::vector<std::filesystem::path> move_sources(Platform platform, const envvar::Lookup& env,
                                                bool preview);

// Windows path rules on text, so that paths written on Windows compare the
// same here. "\\?\UNC\s\x" -> "\\s\x", "\\?\C:\x" -> "C:\x".
std::string normalize_windows_path(std::string_view path);

// Normalised, forward slashes turned into backslashes, Unicode lower case,
// trailing backslashes cut.
std::string comparable(std::string_view path);

// Whether `path` is `base` or lies below it; an empty base answers false.
bool is_below(std::string_view path, std::string_view base);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds; times before 1970 give the epoch.
std::string iso_utc(std::chrono::system_clock::time_point time);
std::string iso_utc_now();

}  // namespace orv_core::datadir
