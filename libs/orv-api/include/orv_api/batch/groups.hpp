// The path of every catalogue group: its ancestors' names from the outermost
// down and its own, joined by "/". A missing parent ends the walk; a loop of
// parents stops after 65 names.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv_api/guarded.hpp"
#include "orv_store/servers/records.hpp"
#include "orv_store/servers/store.hpp"

namespace orv_api::batch {

using GroupPaths = std::unordered_map<std::string, std::string>;  // group id to path

GroupPaths group_path_map(const std::vector<orv_store::servers::Group>& groups);

struct CatalogueCopy {
  GroupPaths paths;
  std::vector<orv_store::servers::ServerEntry> servers;
};

// Copies the groups and servers under the catalogue lock, then builds the
// paths without it.
CatalogueCopy group_paths(Guarded<orv_store::servers::ServerStore>& store);

// Server id to the path of its group, for the servers whose group has one.
std::unordered_map<std::string, std::string> server_group_paths(const CatalogueCopy& catalogue);

// Server id to its host and port in the catalogue.
using ServerEndpoints = std::unordered_map<std::string, std::pair<std::string, std::uint16_t>>;
ServerEndpoints server_endpoints(const CatalogueCopy& catalogue);

}  // namespace orv_api::batch
