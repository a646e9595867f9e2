// The text of the built-in theme list, compiled in from builtin-themes.json.
#pragma once

#include <string_view>

namespace orv_store::themes::normalize::builtin_themes {

std::string_view document();

}  // namespace orv_store::themes::normalize::builtin_themes
