/*
 * Parses and joins URLs with libcurl's URL API. Both public functions strip the input, load it
 * into a handle that must hold an absolute address, and read the result back as text with default
 * ports left out.
 */
#include "orv_http/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace orv_http::url {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  CurlText t;
  if (curl_url_get(u, which, &t.p, flags) != CURLUE_OK || t.p == nullptr) return std::nullopt;
  return std::string(t.p);
}

// The URL standard drops leading and trailing C0 controls and spaces.
std::string_view strip(std::string_view s) {
  // Without the cast, a signed char would make bytes from 0x80 up negative, and UTF-8 text at
  // either end would be stripped.
  const auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && edge(s.front())) s.remove_prefix(1);
  while (!s.empty() && edge(s.back())) s.remove_suffix(1);
  return s;
}

Handle absolute(std::string_view text) {
  Handle u(curl_url());
  if (!u) return nullptr;
  const std::string s(strip(text));
  // The empty case is refused here, before libcurl is asked.
  if (s.empty() || curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return u;
}

}  // namespace

std::optional<Parsed> parse(std::string_view text) {
  const Handle u = absolute(text);
  if (!u) return std::nullopt;
  // Hosts are case-insensitive; the normal form writes them in lower case.
  if (auto host = part(u.get(), CURLUPART_HOST)) {
    for (char& c : *host) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    curl_url_set(u.get(), CURLUPART_HOST, host->c_str(), 0);
  }
  Parsed p;
  // The normal form leaves out a port that is the scheme's default.
  auto href = part(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  if (!href || !scheme) return std::nullopt;
  p.href = std::move(*href);
  p.scheme = std::move(*scheme);
  // A missing host, user or password becomes an empty string; only a missing href or scheme fails
  // the parse.
  p.host = part(u.get(), CURLUPART_HOST).value_or("");
  p.user = part(u.get(), CURLUPART_USER, CURLU_URLDECODE).value_or("");
  p.password = part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
  // Only the presence of a query or fragment is recorded; its text remains in href.
  p.query = part(u.get(), CURLUPART_QUERY).has_value();
  p.fragment = part(u.get(), CURLUPART_FRAGMENT).has_value();
  return p;
}

std::optional<std::string> join(std::string_view base, std::string_view reference) {
  const Handle u = absolute(base);
  if (!u) return std::nullopt;
  const std::string ref(strip(reference));
  if (!ref.empty() && curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

}  // namespace orv_http::url
