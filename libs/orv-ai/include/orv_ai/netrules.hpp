// Which addresses the AI services may send to: https always, plain http only
// when allowed and only to this machine or a private network, never an
// address with a user name or password in it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orv_ai/types.hpp"
#include "orv_core/url.hpp"

namespace orv_ai::netrules {

// The parsed address, or an Invalid or InsecureHttp (rule "insecureHttp")
// error.
std::expected<orv_core::url::Url, AiError> check_endpoint(std::string_view text, bool allow_http);

// This machine or a private network, judged on the name or address alone
// (no name is resolved).
bool is_local_or_private(const orv_core::url::Host& host);

// The text begins with "http://" in any letter case.
bool is_plain_http(std::string_view text);

// The host as the URL writes it, with a port other than the default; empty
// when the address does not parse or has no host.
std::string endpoint_host(std::string_view text);

// Without surrounding white space and trailing "/".
std::string_view trim_base(std::string_view text);

}  // namespace orv_ai::netrules
