// The URL readings that the system proxy rules need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_http/client.hpp"

namespace orv_ai::sysproxy::url {

struct Parts {
  std::string scheme;  // lower case
  std::string host;    // as the URL writes it; IPv6 in brackets
};

std::optional<Parts> read(std::string_view text);
// The URL written out without user name and password; none when the text
// is not a URL.
std::optional<std::string> without_account(std::string_view text);
// A decided proxy text as the HTTP client's proxy, with the account that the
// URL holds; none when it is not an http or https URL with a host.
std::optional<orv_http::Proxy> proxy(std::string_view text);

}  // namespace orv_ai::sysproxy::url
