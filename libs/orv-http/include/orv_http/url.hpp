// Absolute URLs as the updater reads them: parsed, serialised in libcurl's
// normal form, and references resolved against a base the way a redirect is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv_http::url {

struct Parsed {
  std::string href;    // the serialised address
  std::string scheme;  // lower case
  std::string host;    // empty when the address has none
  std::string user;      // percent-decoded; empty when none
  std::string password;  // percent-decoded; empty when none
  bool query = false;
  bool fragment = false;
};

// An absolute address of any scheme, surrounding ASCII white space and
// control characters ignored; none for anything else.
std::optional<Parsed> parse(std::string_view text);

// The reference resolved against `base`: absolute references stand alone,
// relative ones are joined, an empty one is the base itself. None when the
// base is not absolute or the result is no address.
std::optional<std::string> join(std::string_view base, std::string_view reference);

}  // namespace orv_http::url
