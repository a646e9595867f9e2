// The two texts a diagnostics bundle carries about the program and its
// machine: "system.txt" (the program, the system, the data folder and the
// configuration state; a shorter form when made by --export-diag without the
// running program) and "settings-sanitized.json" (the settings without
// anything that identifies a person or a machine or holds a secret). Also the
// facts of this machine that they and the identity lists need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/envvar.hpp"
#include "orv_core/json.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/core.hpp"

namespace orv_diag::sysinfo {

// ---- Facts of this machine -----------------------------------------------------

// The user's locale as a language tag ("ko_KR.UTF-8" gives "ko-KR"), from the
// first of LC_ALL, LC_MESSAGES and LANG that is set; nothing when none is.
std::optional<std::string> locale_name(const orv_core::envvar::Lookup& env = orv_core::envvar::process_env);

// This computer's name, when the system gives one that is valid UTF-8.
std::optional<std::string> host_name();

// The distribution's name from os-release text (PRETTY_NAME, else NAME and
// VERSION) and the kernel, e.g. "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64".
std::string os_description(std::optional<std::string_view> os_release, std::string_view kernel_name,
                           std::string_view kernel_release);
// The same for this machine (/etc/os-release, else /usr/lib/os-release, and uname).
std::string os_description();

// "release" for an optimised build without assertions, else "debug".
std::string_view build_profile();

// ---- system.txt ----------------------------------------------------------------

enum class Migration { MigratedNow, Recovered, NotNeeded };

struct PolicySummary {
  bool active = false;                 // the policy file is present and in force
  std::optional<std::string> error;    // reading or parsing failed
  std::vector<std::string> locked;     // settings keys the policy locks
};

struct SystemFacts {
  std::map<std::string, std::string, std::less<>> notes;  // start-up notes: "os", "webview", "scale"
  std::string version;
  BuildId build;
  std::optional<std::string> locale;
  orv_core::Json location;              // the data folder's location record, or null
  std::filesystem::path data_dir;       // shown when the location has no "dir"
  Migration migration = Migration::NotNeeded;
  std::optional<std::string> migration_error;
  PolicySummary policy;
  core::Status log;
  // The operating system's secret store in use, or why it is unavailable.
  std::optional<std::string> os_store;
};

// The running program's "system.txt": one item per line, each ended by a
// line feed.
std::string system_txt(const SystemFacts& facts);

struct OfflineFacts {
  std::string version;
  BuildId build;
  std::string os;                       // os_description()
  std::optional<std::string> locale;
  std::filesystem::path data_dir;
  orv_core::Json location;              // {"dir", "reason"}; its "reason" is shown
};

// The "system.txt" of a bundle made by --export-diag.
std::string offline_system_txt(const OfflineFacts& facts);

// ---- settings-sanitized.json ---------------------------------------------------

// The settings leaves that may be shown, as (dotted path, value) pairs sorted
// by path: paths, secrets, identities and display state are dropped, long
// texts too, and arrays become "[N items]".
std::vector<std::pair<std::string, orv_core::Json>> sanitized_settings(const orv_core::Json& settings);

// The document: the sanitised pairs rebuilt as nested objects (nothing when
// the settings could not be loaded), then "_counts" {"servers",
// "serverGroups"}; indented, without a line feed at the end.
std::string settings_document(const std::optional<orv_core::Json>& settings, std::uint64_t servers,
                              std::uint64_t groups);

}  // namespace orv_diag::sysinfo
