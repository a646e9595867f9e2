// The syslog target, as the forwarder uses the settings' syslog section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_syslog {

enum class Protocol { Udp, Tcp, Tls };

// "udp", "tcp", "tls".
std::string_view as_str(Protocol protocol);

struct SyslogConfig {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 514;
  Protocol protocol = Protocol::Udp;
  std::uint8_t facility = 16;  // local0
  bool tls_verify = true;
  std::string ca_file;           // empty: the system's trusted roots
  std::string client_cert_file;  // PEM chain, or PKCS#12 (.p12, .pfx) holding the key too
  std::string client_key_file;
  bool client_key_has_passphrase = false;

  // From the sanitised section object ("enabled", "host", "port",
  // "protocol", "facility", "tlsVerify", "caFile", "clientCertFile",
  // "clientKeyFile", "clientKeyHasPassphrase"); a missing or mistyped member
  // keeps its default, and a missing port follows the protocol (6514 for
  // TLS, else 514).
  static SyslogConfig from_section(const orv_core::Json& section);

  // Whether messages can go anywhere: enabled and a host set.
  bool active() const { return enabled && !host.empty(); }

  // "<protocol>://<host>:<port>", an IPv6 address in brackets; the "dir" of
  // write-error notices.
  std::string target() const;

  bool operator==(const SyslogConfig&) const = default;
};

}  // namespace orv_syslog
