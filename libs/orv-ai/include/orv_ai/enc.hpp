// Percent-encoding of URL pieces and of the canonical path of request
// signing.
#pragma once

#include <string>
#include <string_view>

namespace orv_ai::enc {

// Copies ASCII letters, digits and "-._~" (and "/" when `keep_slash`);
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string uri_encode(std::string_view bytes, bool keep_slash);

}  // namespace orv_ai::enc
