/*
 * Reads URL text for the proxy rules through the parser in orv_core: as scheme and host, as the
 * text without its account, or as a proxy for the HTTP client. Each function parses afresh and
 * returns nothing when the text is no URL.
 */
#include "sysproxy_url.hpp"

#include "orv_core/url.hpp"

namespace orv_ai::sysproxy::url {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The URL keeps its user name and password percent-encoded.
std::string decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands. "%40" becomes 4 * 16 + 0 = 64,
    // which is "@".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<Parts> read(std::string_view text) {
  const auto u = orv_core::url::parse(text);
  if (!u) return std::nullopt;
  return Parts{u->scheme, u->host ? u->host->serialize() : std::string()};
}

std::optional<std::string> without_account(std::string_view text) {
  auto u = orv_core::url::parse(text);
  if (!u) return std::nullopt;
  u->username.clear();
  u->password.clear();
  return u->href();
}

std::optional<orv_http::Proxy> proxy(std::string_view text) {
  auto u = orv_core::url::parse(text);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->host || u->host->serialize().empty()) {
    return std::nullopt;
  }
  // The address is rebuilt from scheme, host and port, so a path or query in the proxy text is
  // left out.
  orv_http::Proxy p{u->scheme + "://" + u->host_port(), decode(u->username), std::nullopt};
  if (!p.user.empty() && !u->password.empty()) {
    auto password = decode(u->password);
    p.password = orv_http::Secret(password);
    // The decoded copy is wiped once the Secret has been built from it.
    orv_http::wipe(password.data(), password.size());
  }
  // This runs even when the password was not used because the user name was empty.
  orv_http::wipe(u->password.data(), u->password.size());
  return p;
}

}  // namespace orv_ai::sysproxy::url
