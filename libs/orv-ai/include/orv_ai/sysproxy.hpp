// The proxy that the user's own system settings give for one request URL:
// the proxy environment variables first, then the per-user Internet Settings
// of Windows. Auto-config scripts and SOCKS proxies are not followed, only
// reported. Nothing is cached: every call reads the settings anew.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orv_ai/types.hpp"
#include "orv_core/envvar.hpp"
#include "orv_http/client.hpp"

namespace orv_ai::sysproxy {

namespace decision {
struct Direct {};
struct Via {
  std::string proxy;
};
struct Pac {
  std::string address;
};
struct SocksOnly {};
}  // namespace decision

using Decision = std::variant<decision::Direct, decision::Via, decision::Pac, decision::SocksOnly>;

struct SysProxy {
  std::vector<std::string> bypass;  // trimmed, ASCII lower case, none empty
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> socks;  // named by the settings, never used
  std::optional<std::string> pac;    // never followed

  Decision decide(std::string_view scheme, std::string_view host) const;
  bool bypassed(std::string_view host) const;
};

// Source "env", "os" or "none", with the settings read from it.
struct Current {
  std::string source;
  SysProxy settings;
};

// What the settings screen shows for one URL.
struct ProxyView {
  std::string source;
  std::optional<std::string> proxy;        // without its account
  std::optional<std::string> unsupported;  // "pac" or "socks"
  std::optional<std::string> detail;
};

Current current();
SysProxy from_env();
SysProxy from_env_with(const orv_core::envvar::Lookup& lookup);
// The registry's Internet Settings; empty where there is no registry.
SysProxy read_windows();
SysProxy from_windows_values(std::optional<std::uint32_t> proxy_enable, std::optional<std::string> proxy_server,
                             std::optional<std::string> proxy_override, std::optional<std::string> auto_config_url);

struct Servers {
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> socks;
};
// A ProxyServer value: one "host:port" for all schemes, or "key=value;..." .
Servers parse_proxy_server(std::string_view text);

// The text with "http://" in front unless it holds "://".
std::string with_scheme(std::string_view text);
// The URL's lower-case scheme and its host without brackets; empty when the
// text is not a URL.
std::pair<std::string, std::string> scheme_host(std::string_view url);
// The URL without user name, password and trailing slashes.
std::string hide_account(std::string_view url);
std::optional<std::uint32_t> ipv4(std::string_view text);

// The proxy of the HTTP client for the URL: none for a direct connection.
std::expected<std::optional<orv_http::Proxy>, AiError> resolve_with(const SysProxy& settings,
                                                                          std::string_view url);
std::expected<std::optional<orv_http::Proxy>, AiError> resolve(std::string_view url);

ProxyView describe_with(std::string_view source, const SysProxy& settings, std::string_view url);
ProxyView describe(std::string_view url);

}  // namespace orv_ai::sysproxy
