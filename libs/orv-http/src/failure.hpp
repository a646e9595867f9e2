// A failed libcurl transfer as our Error.
#pragma once

#include <curl/curl.h>

#include "orv_http/error.hpp"

namespace orv_http::failure {

// `code` of the transfer on `easy`; `proxied` when it went through a proxy.
Error from_curl(CURLcode code, CURL* easy, bool proxied);

}  // namespace orv_http::failure
