// The bridge program's fixed per-user copy: its folder under the user's local
// data, the refusal of synchronised folders, the verified copy that replaces
// an older one in one rename, and the removal of the copy and the key folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "orv_core/envvar.hpp"
#include "orv_core/platform.hpp"
#include "orv_mcp/backend.hpp"

namespace orv_mcp::bridge_install {

namespace fs = std::filesystem;
using backend::Digest;

// Linux: "XDG_DATA_HOME" when absolute, else "HOME"/.local/share. Windows:
// "LOCALAPPDATA" when set and absolute, else none.
std::optional<fs::path> data_home(orv_core::Platform platform, const orv_core::envvar::Lookup& env);
fs::path bridge_dir(const fs::path& home);
fs::path bridge_path(const fs::path& home, orv_core::Platform platform);
fs::path keys_dir(const fs::path& home);


// A roaming folder (empty counts as none), "appdata" then "roaming", or a
// component named after a synchronisation service.
bool is_sync_or_roaming(const fs::path& path, const std::optional<fs::path>& roaming);

enum class ErrorKind : std::uint8_t { SourceMissing, Hash, Owner, Writable, SyncFolder, NotRegular, Io };

struct InstallError {
  ErrorKind kind;
  fs::path path;        // the path concerned, when the kind names one
  std::string message;  // the system's text for Io
};

// "sourceMissing", "hash", "owner", "writable", "syncFolder", "notRegular", "io".
std::string_view code(ErrorKind kind);
// The catalogue key: "be.api.mcp.bridge." and the code.
std::string message_key(ErrorKind kind);

struct Installed {
  fs::path path;
  Digest sha256{};
  bool written = false;  // false when an identical copy was in place
};

// Copies `source` to bridge_path(home). The folders must be this user's, not
// links and not writable by others; the copy is made 0700 in a temporary
// file, checked by digest and renamed over the old one.
std::expected<Installed, InstallError> install(const fs::path& source, const fs::path& home,
                                               const std::optional<Digest>& expected,
                                               const std::optional<fs::path>& roaming);

// Deletes the bridge folder and the key folder; how many entries they held.
std::expected<std::size_t, std::string> remove(const fs::path& home);

}  // namespace orv_mcp::bridge_install
