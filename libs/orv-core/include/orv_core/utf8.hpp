// UTF-8 validity checks for text that arrives from outside (environment,
// files, peers).
#pragma once

#include <string_view>

namespace orv_core::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

}  // namespace orv_core::utf8
