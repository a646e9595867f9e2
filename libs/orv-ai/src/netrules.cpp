/*
 * Decides which endpoint addresses may be used and reads parts of such addresses. check_endpoint
 * lets https through to any host, but plain http only when allowed and only to this machine or a
 * private address. Hosts are judged by their spelling alone, with no name lookup.
 */
#include "orv_ai/netrules.hpp"

#include <algorithm>

#include "ascii.hpp"
#include "orv_core/utf8.hpp"

namespace orv_ai::netrules {
namespace {

using orv_core::url::Host;

bool private_v4(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) ||
         (a[0] == 192 && a[1] == 168);
}

}  // namespace

std::expected<orv_core::url::Url, AiError> check_endpoint(std::string_view text, bool allow_http) {
  auto url = orv_core::url::parse(orv_core::utf8::trim_white_space(text));
  if (!url) return std::unexpected(AiError::of(ErrorCode::Invalid, "be.ai.net.addressFormat"));
  if (!url->host) return std::unexpected(AiError::of(ErrorCode::Invalid, "be.ai.net.addressNoHost"));
  // Credentials are refused before the scheme is looked at, so https does not excuse them.
  if (url->has_credentials()) {
    return std::unexpected(AiError::of(ErrorCode::Invalid, "be.ai.net.addressCredentials"));
  }
  if (url->scheme == "https") return std::move(*url);
  if (url->scheme == "http") {
    if (!allow_http) {
      return std::unexpected(AiError::of(ErrorCode::InsecureHttp, "be.ai.net.httpPolicy").with_rule("insecureHttp"));
    }
    if (is_local_or_private(*url->host)) return std::move(*url);
    return std::unexpected(
        AiError::of(ErrorCode::InsecureHttp, "be.ai.net.httpPrivateOnly").with_rule("insecureHttp"));
  }
  return std::unexpected(AiError::of(ErrorCode::Invalid, "be.ai.net.schemeOnly"));
}

bool is_local_or_private(const Host& host) {
  switch (host.kind) {
    case Host::Kind::Domain: {
      std::string name = ascii_lower(host.name);
      while (name.ends_with('.')) name.pop_back();
      // "LOCALHOST." and "db.localhost" pass; "notlocalhost" does not, for want of the dot. Other
      // names fail even if they resolve to a private address.
      return name == "localhost" || name.ends_with(".localhost");
    }
    case Host::Kind::Ipv4:
      return private_v4(host.ipv4);
    case Host::Kind::Ipv6: {
      const auto& p = host.ipv6;
      const bool zero_prefix = std::all_of(p.begin(), p.begin() + 5, [](std::uint16_t v) { return v == 0; });
      if (zero_prefix && p[5] == 0 && p[6] == 0 && p[7] == 1) return true;  // ::1
      if (zero_prefix && p[5] == 0xFFFF) {
        // An IPv4 address mapped into IPv6 is judged by the IPv4 rules: 0xC0A8 and 0x0001 split
        // into 192, 168, 0 and 1.
        return private_v4({static_cast<std::uint8_t>(p[6] >> 8), static_cast<std::uint8_t>(p[6]),
                           static_cast<std::uint8_t>(p[7] >> 8), static_cast<std::uint8_t>(p[7])});
      }
      // The masks keep the top 7 and 10 bits: fc00 to fdff are unique local, fe80 to febf
      // link-local.
      return (p[0] & 0xFE00) == 0xFC00 || (p[0] & 0xFFC0) == 0xFE80;
    }
    default:
      return false;
  }
}

bool is_plain_http(std::string_view text) {
  const std::string_view t = orv_core::utf8::trim_white_space(text);
  return ascii_lower(t.substr(0, 7)) == "http://";
}

std::string endpoint_host(std::string_view text) {
  const auto url = orv_core::url::parse(orv_core::utf8::trim_white_space(text));
  if (!url || !url->host) return {};
  return url->host_port();
}

// "h/v1//" becomes "h/v1". The result is a view into text, which must outlive it.
std::string_view trim_base(std::string_view text) {
  std::string_view t = orv_core::utf8::trim_white_space(text);
  while (t.ends_with('/')) t.remove_suffix(1);
  return t;
}

}  // namespace orv_ai::netrules
