// Random version-4 UUIDs.
#pragma once

#include <string>

namespace orv_api::detail {

// 36 lower-case characters with hyphens.
std::string uuid_v4();
// The same 32 digits without hyphens.
std::string uuid_v4_simple();

}  // namespace orv_api::detail
