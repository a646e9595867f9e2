/*
 * Vets the request address and the proxy address before a transfer, using libcurl's URL parser to
 * read them and returning an Error when one is refused. Both checks reject NUL, CR and LF before
 * parsing, because the text is handed over as a C string and would be cut at a NUL. The proxy
 * check then builds a new address from the parsed scheme, host and port alone, so a path or user
 * name written in the proxy address is not carried into the result.
 */
#include "address.hpp"

#include "orv_core/ascii.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>

namespace orv_http::address {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// Copies one component out of the handle; the CurlText frees libcurl's buffer on each return. A
// component that is absent and a failed read both give nullopt.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  CurlText t;
  if (curl_url_get(u, which, &t.p, flags) != CURLUE_OK || t.p == nullptr) return std::nullopt;
  return std::string(t.p);
}

// Any scheme is read, so that SOCKS and the like can be told apart.
Url parse(std::string_view text) {
  Url u(curl_url());
  if (!u) return nullptr;
  const std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
  return u;
}

Error invalid(std::string text) { return Error{Kind::Invalid, std::move(text)}; }

}  // namespace

std::expected<void, Error> check_endpoint(std::string_view url) {
  if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return std::unexpected(invalid("the address holds a control character"));
  }
  const Url u = parse(url);
  if (!u) return std::unexpected(invalid("the address is not a URL"));
  const auto scheme = part(u.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return std::unexpected(invalid("the address is not an http or https URL"));
  }
  if (!part(u.get(), CURLUPART_HOST)) return std::unexpected(invalid("the address has no host"));
  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD)) {
    return std::unexpected(invalid("the address holds credentials"));
  }
  return {};
}

std::expected<ProxyTarget, Error> check_proxy(const Proxy& proxy) {
  const auto bad = [] { return std::unexpected(Error{Kind::ProxyInvalid, "the proxy address is not valid"}); };
  const std::string_view text = orv_core::ascii::trim(proxy.url);
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return bad();
  const Url u = parse(text);
  if (!u) return bad();
  const auto scheme = part(u.get(), CURLUPART_SCHEME);
  if (!scheme) return bad();
  // SOCKS gets its own kind, so the names are compared before the general http and https test,
  // which would report ProxyInvalid.
  constexpr std::array<std::string_view, 5> socks{"socks", "socks4", "socks4a", "socks5", "socks5h"};
  for (auto s : socks) {
    if (*scheme == s) {
      return std::unexpected(Error{Kind::ProxyUnsupported, "SOCKS proxies are not supported"});
    }
  }
  if (*scheme != "http" && *scheme != "https") return bad();
  const auto host = part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return bad();
  const auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return bad();

  ProxyTarget t;
  t.https = *scheme == "https";
  t.url = *scheme + "://" + *host + ":" + *port;
  // A password counts only together with a user name; without one, both are left unset.
  if (!proxy.user.empty()) {
    t.user = proxy.user;
    t.password = proxy.password;
  }
  return t;
}

}  // namespace orv_http::address
