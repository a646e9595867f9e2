/*
 * Finds a header by exact name; the first match wins, none gives nullopt.
 */
#include "orv_ai/http_request.hpp"

namespace orv_ai::http {

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name == name) return h.value.view();
  }
  return std::nullopt;
}

}  // namespace orv_ai::http
