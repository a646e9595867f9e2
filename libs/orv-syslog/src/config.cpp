/*
 * Turns the settings' syslog section into a typed target and back into a display address, falling
 * back to a default for each unusable member instead of reporting an error.
 */
#include "orv_syslog/config.hpp"

#include <fmt/format.h>

namespace orv_syslog {

std::string_view as_str(Protocol protocol) {
  switch (protocol) {
    case Protocol::Tcp:
      return "tcp";
    case Protocol::Tls:
      return "tls";
    case Protocol::Udp:
      break;
  }
  return "udp";
}

SyslogConfig SyslogConfig::from_section(const orv_core::Json& s) {
  SyslogConfig c;
  if (!s.is_object()) return c;
  auto text = [&](const char* k, std::string& out) {
    if (auto it = s.find(k); it != s.end() && it->is_string()) out = it->get<std::string>();
  };
  auto boolean = [&](const char* k, bool& out) {
    if (auto it = s.find(k); it != s.end() && it->is_boolean()) out = it->get<bool>();
  };
  // Fractions, strings and values outside the range all count as missing, which also makes the
  // narrowing casts below lossless.
  auto integer = [&](const char* k, long lo, long hi) -> std::optional<long> {
    auto it = s.find(k);
    if (it == s.end() || !it->is_number_integer()) return std::nullopt;
    auto v = it->get<std::int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<long>(v);
  };
  boolean("enabled", c.enabled);
  text("host", c.host);
  std::string protocol;
  text("protocol", protocol);
  // Must be settled before the port, whose default depends on it: "tls" with port 70000 gives
  // 6514. Unknown text means UDP.
  c.protocol = protocol == "tls" ? Protocol::Tls : protocol == "tcp" ? Protocol::Tcp : Protocol::Udp;
  c.port = static_cast<std::uint16_t>(integer("port", 1, 65535).value_or(c.protocol == Protocol::Tls ? 6514 : 514));
  c.facility = static_cast<std::uint8_t>(integer("facility", 0, 23).value_or(16));
  boolean("tlsVerify", c.tls_verify);
  text("caFile", c.ca_file);
  text("clientCertFile", c.client_cert_file);
  text("clientKeyFile", c.client_key_file);
  boolean("clientKeyHasPassphrase", c.client_key_has_passphrase);
  return c;
}

std::string SyslogConfig::target() const {
  bool v6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return fmt::format("{}://{}{}{}:{}", as_str(protocol), v6 ? "[" : "", host, v6 ? "]" : "", port);
}

}  // namespace orv_syslog
