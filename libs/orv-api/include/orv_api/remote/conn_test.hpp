// The connection test of a saved remote desktop: the real set-up (route,
// TLS with the certificate check, the VNC or RDP security exchange) up to
// where a session would begin, answered as one small JSON result. It never
// asks about the desktop, never pins a certificate and never sends a
// password inside TLS whose certificate is neither pinned nor confirmed.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orv_api/policy/remote.hpp"
#include "orv_api/remote/session.hpp"

namespace orv_api::remote {

// {"ok"}, then "code" and "message" when given.
Json test_result(bool ok, std::optional<std::string_view> code = std::nullopt,
                 std::optional<std::string_view> message = std::nullopt);

asio::awaitable<Json> test_connection(std::shared_ptr<Inner> inner, policy::RemotePolicy rules, ServerEntry entry,
                                      std::optional<orv_vault::SecretString> password, bool rdp);

}  // namespace orv_api::remote
