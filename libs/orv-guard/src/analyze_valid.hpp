// The analysis entry the check uses: its line has been made valid UTF-8
// already, and is not checked again.
#pragma once

#include <string_view>

#include "orv_guard/normalize.hpp"

namespace orv_guard::normalize::detail {

// analyze() without the UTF-8 check: `text` must be valid.
Analysis analyze_valid(std::string_view text);

}  // namespace orv_guard::normalize::detail
