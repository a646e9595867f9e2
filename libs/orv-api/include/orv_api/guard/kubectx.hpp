// The Kubernetes context a local shell's kubectl, oc or helm would use now:
// the "current-context" of the first kubeconfig file that names one, found as
// the command-line tools find it. Read afresh on every call; no YAML reader,
// only the top-level line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_api::guard::kubectx {

inline constexpr std::size_t kMaxPaths = 16;
inline constexpr std::size_t kMaxRead = 0x40000;

// From KUBECONFIG, else HOME (or USERPROFILE) "/.kube/config".
std::optional<std::string> current_context_from_env();

std::vector<std::filesystem::path> config_paths(const std::optional<std::string>& kubeconfig,
                                                const std::optional<std::string>& home);

// The first file that names a context. Only regular files are read, opened
// without blocking: a FIFO or device in the list is passed over.
std::optional<std::string> read_current_context(const std::vector<std::filesystem::path>& paths);

std::optional<std::string> parse_current_context(std::string_view text);

}  // namespace orv_api::guard::kubectx
