// The user's errors for what went wrong in the HTTP client.
#pragma once

#include "orv_ai/types.hpp"
#include "orv_http/error.hpp"

namespace orv_ai::http::errors {

// The client refused the proxy or the CA file.
AiError preparing(const orv_http::Error& error);
// The request failed before a response head arrived.
AiError before_response(const orv_http::Error& error);
// Reading a successful body failed.
AiError during_body(const orv_http::Error& error);
// An event stream line was not valid UTF-8.
AiError invalid_text();
// No watchdog thread could be started, so nothing was sent.
AiError no_watchdog();

}  // namespace orv_ai::http::errors
