/*
 * Builds slash-separated paths for server groups by following parent links, and maps servers to
 * those paths and to their host and port. group_paths copies the catalogue once under the store
 * lock; server_group_paths and server_endpoints then read that copy and need no lock.
 */
#include "orv_api/batch/groups.hpp"

#include <algorithm>
#include <optional>

namespace orv_api::batch {

namespace {
constexpr int kMaxDepth = 65;
}

GroupPaths group_path_map(const std::vector<orv_store::servers::Group>& groups) {
  struct Node {
    std::string name;
    std::optional<std::string> parent;
  };
  std::unordered_map<std::string, Node> nodes;
  for (const auto& g : groups) nodes[g.id()] = Node{g.name(), g.parent_id()};
  GroupPaths paths;
  for (const auto& g : groups) {
    // These views point into the strings held by nodes, which stays unchanged during the walk.
    std::vector<std::string_view> names;
    std::string id = g.id();
    // The bound ends the walk when parent links form a cycle.
    for (int i = 0; i < kMaxDepth; ++i) {
      const auto it = nodes.find(id);
      // A parent id without a group ends the walk, so the highest group found becomes the root.
      if (it == nodes.end()) break;
      names.push_back(it->second.name);
      if (!it->second.parent) break;
      id = *it->second.parent;
    }
    std::string path;
    // Names were gathered from the group upwards: "web", "prod" becomes "prod/web".
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
      if (n != names.rbegin()) path += '/';
      path += *n;
    }
    paths[g.id()] = std::move(path);
  }
  return paths;
}

CatalogueCopy group_paths(Guarded<orv_store::servers::ServerStore>& store) {
  std::vector<orv_store::servers::Group> groups;
  CatalogueCopy copy;
  {
    auto lock = store.lock();
    groups = lock->groups();
    copy.servers = lock->servers();
  }
  copy.paths = group_path_map(groups);
  return copy;
}

std::unordered_map<std::string, std::string> server_group_paths(const CatalogueCopy& catalogue) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& s : catalogue.servers) {
    const auto group = s.group_id();
    if (!group) continue;
    if (const auto it = catalogue.paths.find(*group); it != catalogue.paths.end()) out[s.id()] = it->second;
  }
  return out;
}

ServerEndpoints server_endpoints(const CatalogueCopy& catalogue) {
  ServerEndpoints out;
  for (const auto& s : catalogue.servers) out[s.id()] = {s.host(), s.port()};
  return out;
}

}  // namespace orv_api::batch
