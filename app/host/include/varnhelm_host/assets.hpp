// Files the window serves from the program itself (the built front end, or a
// test page): an immutable, path-sorted table.
#pragma once

#include <span>
#include <string_view>

namespace varnhelm::host {

struct Asset {
  std::string_view path;  // absolute within the origin, e.g. "/index.html"
  std::string_view mime;  // Content-Type
  std::string_view data;
};

// The asset for a request path; "/" and "" mean "/index.html". The table must
// be sorted by path. Returns nullptr when there is none.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

}  // namespace varnhelm::host
