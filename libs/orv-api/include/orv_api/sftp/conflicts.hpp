// The answer a window gives to a conflict question, reduced to the few forms
// the transfer engine reads; anything else becomes "cancel".
#pragma once

#include <cstddef>

#include "orv_core/json.hpp"

namespace orv_api::sftp {

// Longest new name that travels with an answer, in UTF-16 code units.
inline constexpr std::size_t kMaxNewNameUnits = 1024;

// A plain choice ("skip", "skipAll", "rename", "renameAll", "overwrite",
// "overwriteAll", "cancel"), {"answer", "newName"} for a rename with a usable
// name, {"choice", "applyToRest", "newName"?} for an object answer, or
// "cancel".
orv_core::Json normalize_answer(const orv_core::Json& answer, const orv_core::Json& new_name);

}  // namespace orv_api::sftp
