// The request and proxy addresses, checked with libcurl's URL reader before
// anything connects.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_http/client.hpp"

namespace orv_http::address {

// An absolute http or https URL with a host and no user name or password.
std::expected<void, Error> check_endpoint(std::string_view url);

// What libcurl is given for a proxy: "<scheme>://<host>:<port>" only.
struct ProxyTarget {
  std::string url;
  bool https = false;
  std::string user;
  std::optional<Secret> password;
};

// Trimmed and read: http and https are taken (port 80 and 443 when none is
// written), SOCKS is ProxyUnsupported, anything else ProxyInvalid.
std::expected<ProxyTarget, Error> check_proxy(const Proxy& proxy);

}  // namespace orv_http::address
