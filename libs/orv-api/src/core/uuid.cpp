/*
 * Takes random UUIDs from libuuid and hands them out as lower-case text.
 */
#include "core/uuid.hpp"

#include <uuid/uuid.h>

#include <algorithm>

namespace orv_api::detail {

std::string uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  // Holds 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

std::string uuid_v4_simple() {
  std::string s = uuid_v4();
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

}  // namespace orv_api::detail
