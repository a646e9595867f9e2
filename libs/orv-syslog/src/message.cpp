/*
 * Builds one syslog message from an audit event and its log line, and the length-prefixed form for
 * stream transports. Values taken from the event or host are cut to printable ASCII; the line goes
 * in unchanged.
 */
#include "orv_syslog/message.hpp"

#include <fmt/format.h>

namespace orv_syslog::message {

int severity(std::string_view level) {
  if (level == "debug") return 7;
  if (level == "warn") return 4;
  if (level == "error") return 3;
  return 6;
}

std::string header_field(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() >= max) break;
    // Spaces are dropped too, since a space ends a header field: "a b" becomes "ab".
    if (c >= 33 && c <= 126) out.push_back(c);
  }
  return out.empty() ? "-" : out;
}

std::string format(const orv_core::Json& event, std::string_view line, std::uint8_t facility,
                   const std::optional<std::string>& host_name, long pid) {
  auto text = [&](const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Facility 16 with level error gives 16 * 8 + 3 = 131.
  int pri = facility * 8 + severity(text("level"));
  return fmt::format("<{}>1 {} {} {} {} {} - {}", pri, header_field(text("ts"), 64),
                     header_field(host_name.value_or(""), 255), kAppName, pid, header_field(text("event"), 32),
                     line);
}

std::string octet_counted(std::string_view message) { return fmt::format("{} {}", message.size(), message); }

}  // namespace orv_syslog::message
