/*
 * Checks event names against explicit ASCII ranges, so the locale has no influence and accented
 * letters are refused.
 */
#include "window_system.hpp"

#include <algorithm>

namespace varnhelm {

bool is_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

}  // namespace varnhelm
