#include "command.hpp"

#include <string.h>
#include <strings.h>

#include <algorithm>

namespace varnhelm {

bool Command::json_body() const {
  std::string_view type = content_type;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type.size() == 16 && ::strncasecmp(type.data(), "application/json", 16) == 0;
}

std::optional<std::string_view> Command::header(std::string_view lower_name) const {
  for (const auto& [key, value] : headers) {
    if (key == lower_name) return value;
  }
  return std::nullopt;
}

void wipe(std::string& bytes) {
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace varnhelm
