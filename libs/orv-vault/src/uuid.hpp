// Random version-4 UUIDs from the secure random source.
#pragma once

#include <string>

namespace orv_vault::detail {

// Lower case with hyphens (36 characters), RFC 4122 variant.
std::string new_uuid_v4();

}  // namespace orv_vault::detail
