// Identifiers for new catalogue records, favourites and approval tickets.
#pragma once

#include <string>

namespace orv_store::uuid {

// A random version-4 UUID: 36 lower-case hexadecimal characters with hyphens.
std::string new_v4();

}  // namespace orv_store::uuid
