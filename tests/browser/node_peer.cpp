/*
 * Runs the real peer inspection and, for a process image named node or nodejs, replaces the
 * reported hash with that of the installed bridge copy, provided that copy can be located and
 * hashed.
 */
#include "node_peer.hpp"

#include "orv_api/mcp/paths.hpp"
#include "orv_core/envvar.hpp"

namespace harness {

std::expected<orv_mcp::identity::PeerInfo, std::string> NodePeerCheck::inspect(std::uint32_t pid) {
  auto info = real_.inspect(pid);
  if (!info) return info;
  const std::string name = std::filesystem::path(info->image).filename().string();
  if (name != "node" && name != "nodejs") return info;
  const auto copy = orv_api::mcp::paths::bridge_copy_path(orv_core::envvar::process_env);
  if (!copy) return info;
  if (auto digest = orv_mcp::identity::hash_file(*copy)) info->sha256 = *digest;
  return info;
}

}  // namespace harness
