// Every request of the updater: a GET on a fresh client, redirects followed
// here (at most 5) so that each address passes the feed's address rule, and
// the proxy taken from the usual variables by us, never by the HTTP library.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/envvar.hpp"
#include "orv_update/manifest.hpp"

namespace orv_update::fetch {

using manifest::UpdateError;

inline constexpr std::string_view kUserAgent = "Varnhelm-updater";
inline constexpr int kMaxRedirects = 5;

struct FetchOptions {
  std::chrono::milliseconds timeout{30000};  // connect, and each silence in the body
  std::uint64_t max_bytes = 0;               // get_buffer only
  bool allow_insecure = false;
};

// What every request shares: the environment (by exact name) for the proxy
// variables, and a CA file trusted before the system's (tests only).
struct Transport {
  orv_core::envvar::Lookup env;
  std::optional<std::string> ca_pem;
};

struct Response {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> length;  // a valid "content-length"
};

// Receives the final response. An error from head or piece ends the
// transfer and is the result; `broken` names a failure after the head.
class Body {
 public:
  virtual ~Body() = default;
  virtual std::expected<void, UpdateError> head(const Response& response) = 0;
  virtual std::expected<void, UpdateError> piece(std::string_view bytes) = 0;
  virtual UpdateError broken(std::string_view client_error);
};

std::expected<Response, UpdateError> open_get(std::string_view url, const FetchOptions& options,
                                              const Transport& transport, Body& body);
std::expected<std::string, UpdateError> get_buffer(std::string_view url, const FetchOptions& options,
                                                   const Transport& transport);

// A "content-length" value: decimal with an optional "+", at most 64 bits.
std::optional<std::uint64_t> announced_length(std::string_view value);

}  // namespace orv_update::fetch
