// Saved sessions of the tools that keep them in a registry, named by the
// pseudo paths "registry:putty", "registry:kitty" and "registry:winscp". On
// this platform PuTTY keeps them as one file per session in its sessions
// folder; KiTTY and WinSCP keep none here (their exported files still
// import).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_store/portability/sources.hpp"

namespace orv_store::portability::sources::registry {

inline constexpr std::size_t kMaxSessions = 2000;
inline constexpr std::size_t kMaxValues = 400;

struct RegistrySession {
  std::string name;                           // as stored, percent-encoded
  std::map<std::string, std::string> values;  // by name in byte order
};

bool is_registry_path(std::string_view path);

// The sessions in name order; an existing store without sessions is an empty
// list, a missing one an error.
std::expected<std::vector<RegistrySession>, SourceError> read_sessions(std::string_view path);

// The number of sessions, at most 2000; 0 when there is no store.
std::size_t count_sessions(std::string_view path);

// PuTTY's sessions folder: $PUTTYDIR/sessions, else ~/.putty/sessions when
// ~/.putty exists, else $XDG_CONFIG_HOME/putty/sessions (~/.config/putty).
std::optional<std::filesystem::path> putty_sessions_folder();

}  // namespace orv_store::portability::sources::registry
