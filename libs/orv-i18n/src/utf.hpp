// UTF-8 decoding and encoding for the message code (private).
#pragma once

#include <string>
#include <string_view>

#include "orv_core/utf8.hpp"

namespace orv_i18n::utf {

// The scalar values of `bytes`; each invalid sequence reads as U+FFFD.
std::u32string decode(std::string_view bytes);

using orv_core::utf8::append;

// `bytes` with each invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view bytes);

}  // namespace orv_i18n::utf
