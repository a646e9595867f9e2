// Absolute URLs read as the WHATWG URL Standard reads them without a base:
// the scheme in lower case, credentials, a host that is a domain (to ASCII,
// lower case), an IPv4 or an IPv6 address, a port with the scheme's default
// dropped, and path, query and fragment percent-encoded as the standard
// does. Used where an address typed by a user is judged before anything is
// sent to it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_core::url {

struct Host {
  enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string name;                       // Domain (ASCII, lower case) or Opaque
  std::array<std::uint8_t, 4> ipv4{};     // Ipv4
  std::array<std::uint16_t, 8> ipv6{};    // Ipv6

  bool operator==(const Host&) const = default;

  // As the URL writes it: IPv6 in brackets, compressed.
  std::string serialize() const;
};

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // never the scheme's default
  std::optional<std::string> opaque_path;  // "mailto:x": the text after the colon
  std::vector<std::string> path;           // segments, for every other URL
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The path as written: "/a/b", or the opaque path.
  std::string path_text() const;
  // The host, with ":" and the port when one is kept; empty without a host.
  std::string host_port() const;
  // The whole URL in its normal form.
  std::string href() const;
};

// The port that http, https, ws, wss and ftp imply.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Fails (with a short English reason) for what the standard calls failure.
std::expected<Url, std::string> parse(std::string_view text);

}  // namespace orv_core::url
