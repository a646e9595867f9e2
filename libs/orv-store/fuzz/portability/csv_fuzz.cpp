// A CSV list read, written and read again: no crash, and the second reading
// gives back exactly the servers of the first.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_store/portability/sources/csv.hpp"

namespace {

using orv_store::portability::sources::csv::export_csv;
using orv_store::portability::sources::csv::parse;

orv_core::Json without_ids(orv_core::Json server) {
  for (const char* key : {"id", "groupId", "order"}) server.erase(key);
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = parse(text);
  // A refused server can leave its folders behind without servers.
  if (!first.data.servers || first.data.servers->servers.empty()) return 0;
  const auto& section = *first.data.servers;
  const auto second = parse(export_csv(section.groups, section.servers));
  if (!second.data.servers || second.data.servers->servers.size() != section.servers.size()) std::abort();
  for (std::size_t i = 0; i < section.servers.size(); ++i) {
    if (without_ids(section.servers[i]) != without_ids(second.data.servers->servers[i])) std::abort();
  }
  return 0;
}
