/*
 * Finds a served file by binary search over string views, so a table out of path order can miss
 * entries it does hold.
 */
#include "varnhelm_host/assets.hpp"

#include <algorithm>

namespace varnhelm::host {

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace varnhelm::host
