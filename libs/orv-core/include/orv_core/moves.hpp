// Moving a profile between data folders: into a claimed portable folder, or
// adopting the per-user folder of an earlier product name. A move copies and
// never deletes: the copy is built in "<target>.partial", verified by file and
// byte counts, renamed into place, and the old folder gets a "MOVED-TO.txt"
// note so that older versions still find their data there.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "orv_core/envvar.hpp"
#include "orv_core/error.hpp"

namespace orv_core::datadir {

// The names directly inside a data folder that make up a profile, in copy
// order; nothing else is copied.
inline constexpr std::array<std::string_view, 20> kProfileItems{
    "servers.json",
    "vault.json",
    "known_hosts.json",
    "settings.json",
    "bookmarks.json",
    "themes",
    "logs",
    "device-id",
    "log-key.bin",
    "log-keys.bin",
    "syslog-passphrase.bin",
    "policy-lastgood.json",
    "extpm-profiles.json",
    "transfer-history.json",
    "vault.v1.bak.json",
    "servers.pre-vault-v2.bak.json",
    "vault.pre-migration.bak.json",
    "vault.pre-extpm.bak.json",
    "vault.pre-rotate.bak.json",
    "Local State",
};

inline constexpr std::string_view kMovedNote = "MOVED-TO.txt";

// At least one profile item exists in the folder (links count when their
// target exists).
bool has_app_data(const std::filesystem::path& dir);

// "<target>.partial" beside the target.
std::filesystem::path partial_dir(const std::filesystem::path& target);

struct TreeStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool operator==(const TreeStats&) const = default;
};

// Files and bytes below a path, links not followed: links and special files
// count nothing. The first error ends the count.
std::expected<TreeStats, std::error_code> tree_stats(const std::filesystem::path& path);

struct Relocated {
  std::vector<std::string> copied;            // profile items copied, in copy order
  std::optional<std::filesystem::path> from;  // absent when nothing was copied
};

class RelocateError {
 public:
  struct Occupied {};
  struct VerifyFailed {
    std::string text;
  };
  struct Fs {
    error::Error error;
  };
  using Variant = std::variant<Occupied, VerifyFailed, Fs>;

  RelocateError(Variant v) : v_(std::move(v)) {}
  const Variant& variant() const { return v_; }

  // "the data folder exists with unknown content", "copy verification failed:
  // ..." or the file error's own text.
  std::string display() const;

 private:
  Variant v_;
};

// Called with every folder a move creates for the profile, before anything is
// copied into it (the start-up makes it owner-only).
using Prepare = std::function<void(const std::filesystem::path& dir)>;

// Copies the profile of the first source that is not the target, is a folder
// and holds a profile into a fresh target. An existing non-empty target is
// Occupied; an empty one is replaced. With no such source the target is
// created empty.
std::expected<Relocated, RelocateError> copy_profile(
    const std::vector<std::filesystem::path>& sources, const std::filesystem::path& target,
    const Prepare& prepare);

// Moves the profile into a claimed folder and writes its marker. A target that
// already holds a profile only gets the marker.
std::expected<Relocated, RelocateError> relocate(const std::vector<std::filesystem::path>& sources,
                                                 const std::filesystem::path& target,
                                                 std::string_view created_by,
                                                 const std::optional<std::string>& owner_sid,
                                                 const Prepare& prepare);

struct NothingToAdopt {};
struct Adopted {
  Relocated relocated;
};
struct AdoptionFailed {
  RelocateError error;
  std::filesystem::path from;  // the earlier folder whose copy failed
};
using Adoption = std::variant<NothingToAdopt, Adopted, AdoptionFailed>;

// Adopts an earlier product's profile into a per-user folder that holds none.
// No marker is written. A ".lock" left in the target by an earlier run is
// removed only while no running instance holds it.
Adoption adopt_previous_profile(const std::vector<std::filesystem::path>& sources,
                                const std::filesystem::path& target, const Prepare& prepare);

// The folder for downloaded updates: "updates" in the data folder when the
// override is set or the platform is not Windows; otherwise
// "Varnhelm-updates" under "LOCALAPPDATA" or "USERPROFILE"\AppData\Local.
std::filesystem::path updates_root(bool not_windows, const envvar::Lookup& env,
                                   const std::filesystem::path& data_dir);

}  // namespace orv_core::datadir
