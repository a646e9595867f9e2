/*
 * Rewrites a JSON value in place, replacing whole members by name and cleaning the strings in the
 * rest.
 */
#include "scrub.hpp"

#include <string>

#include "orv_diag/redact.hpp"

namespace orv_log::scrub {

void detail(orv_core::Json& value) {
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      // A null stays null; a secret name hides its whole value, nested objects included.
      if (!member.is_null() && orv_diag::redact::is_secret_key(name)) {
        member = std::string(orv_diag::redact::kOmitted);
      } else {
        detail(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& member : value) detail(member);
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::string clean = orv_diag::redact::secrets(text);
    if (clean != text) value = std::move(clean);
  }
}

}  // namespace orv_log::scrub
