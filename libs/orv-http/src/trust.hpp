// The roots a CA file adds, trusted before the system's.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orv_http/error.hpp"

namespace orv_http::trust {

// The PEM sections labelled CERTIFICATE that hold a readable certificate, in
// order; keys, requests and broken sections are left out.
std::string certificates(std::string_view pem);

// certificates() of `pem`, followed by the bundle file at `bundle` when one
// is named and can be read; CaFile when `pem` holds no certificate.
std::expected<std::string, Error> roots(std::string_view pem, const std::string& bundle);

}  // namespace orv_http::trust
