// The 19 built-in themes and the ids earlier product generations used for the
// house themes. Built-in themes are bases of normalisation and can be neither
// saved over nor deleted.
#pragma once

#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_store::themes::normalize {

namespace builtin_themes {

// The documents in list order, parsed on first use.
const std::vector<orv_core::Json>& THEMES();

}  // namespace builtin_themes

// The built-in theme of that id, directly or through a former id; nullptr.
const orv_core::Json* find_builtin(std::string_view id);

// True for the 19 ids and the 6 former ids, compared exactly.
bool is_builtin_theme_id(std::string_view id);

}  // namespace orv_store::themes::normalize
