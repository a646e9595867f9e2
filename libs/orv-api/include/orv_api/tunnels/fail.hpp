// Why a tunnel could not be admitted, bound or established, and the local
// port checks that find a taken or forbidden port before any SSH work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_ssh/forward.hpp"

namespace orv_api::tunnels {

// Codes: "portInUse", "permission", "invalid", "needsInput", "connect",
// "prohibited", "remoteDenied", "policy", "limit".
struct Fail {
  std::string message;  // rendered
  std::string code;
  std::optional<std::uint16_t> suggest;  // a free port to offer instead
  bool retry = false;                    // a network failure the supervisor may retry

  static Fail make(std::string code, std::string message) {
    Fail f;
    f.message = std::move(message);
    f.code = std::move(code);
    return f;
  }
  // {"ok": false, "code", "message", "suggestPort"?}
  orv_core::Json to_json() const;
};

// Brackets stripped; "localhost" in any case is "127.0.0.1".
std::string plain_host(std::string_view host);

// Milliseconds since the Unix epoch; 0 before 1970.
std::uint64_t now_ms();

// The "portInUse", "permission" or "invalid" failure of a bind, with a free
// port suggested where there is one.
Fail bind_fail(const orv_ssh::forward::BindError& error, std::string_view host, std::uint16_t port);

// Ok unless a listening socket on host and port fails as taken or
// forbidden; other bind errors show up when the listener opens. Port 0 is
// not probed. Blocking (name resolution).
std::optional<Fail> bind_probe(std::string_view host, std::uint16_t port);

// The first free port of port+1 .. port+50 above 1023, else one the system
// chooses; none when nothing binds. Blocking.
std::optional<std::uint16_t> suggest_port(std::string_view host, std::uint16_t port);

// tunnels:checkPort's answer {"free", "reason"?, "suggestPort"?}.
orv_core::Json check_port(std::string_view host, std::int64_t port);

// A connection attempt's failure: "cancelled" asks for the user's input,
// everything else is "connect", retried when it is a network failure.
Fail from_api(const ApiError& error);

}  // namespace orv_api::tunnels
