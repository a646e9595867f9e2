/*
 * Works out which proxy a URL goes through, from environment variables or from Windows-style
 * settings. current picks the source, and SysProxy::decide turns its settings into a Decision for
 * one scheme and host. resolve_with makes that Decision a proxy for the HTTP client or an error,
 * while describe_with makes it a view for display; as both ask decide, they agree on the route.
 * Nothing is cached: resolve and describe read the settings anew on each call.
 */
#include "orv_ai/sysproxy.hpp"

#include <algorithm>
#include <charconv>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "sysproxy_url.hpp"

namespace orv_ai::sysproxy {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters stay
// intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Pieces are trimmed and lowered, and blank ones are dropped: " A, ,b" cut at commas gives "a" and
// "b".
std::vector<std::string> split_list(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const auto end = text.find(sep, at);
    const auto piece = orv_core::ascii::trim(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!piece.empty()) out.push_back(lower(piece));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

// Unsigned 32-bit decimal with an optional "+"; a sign alone is no number.
std::optional<std::uint32_t> number(std::string_view s) {
  // std::from_chars takes no plus sign, so it is removed first. The digit test then refuses a
  // second sign, and a value such as 4294967296 fails as out of range.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "*" stands for any run of characters, every other character for itself.
bool glob(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // `star` remembers the latest "*" and `resume` the place in the text where its run ends for
      // now. On a mismatch the run grows by one character and matching restarts after the star.
      // With "a*c" and "acbc" the first "c" matches too early; the run then grows until the last
      // "c" ends both strings.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool in_range(std::string_view entry, std::string_view host) {
  const auto slash = entry.find('/');
  const auto bits = number(entry.substr(slash + 1));
  if (!bits) return false;
  std::string address(entry.substr(0, slash));
  for (auto parts = std::count(address.begin(), address.end(), '.') + 1; parts < 4; ++parts) address += ".0";
  const auto net = ipv4(address);
  const auto h = ipv4(host);
  if (!net || !h) return false;
  // Shifting a 32-bit value by 32 is undefined, so 0 bits needs its own case. Counts above 32 are
  // taken as 32, which asks for the exact address. For 8 bits the mask is 0xFF000000.
  const std::uint32_t mask = *bits == 0 ? 0 : *bits >= 32 ? ~0u : ~0u << (32 - *bits);
  return (*net & mask) == (*h & mask);
}

// Tests one bypass entry against a host that is already in lower case. The order matters: ranges
// are settled before names, and the glob test covers both exact names and wildcards.
bool entry_matches(std::string_view raw, std::string_view h) {
  const std::string entry = lower(raw);
  // "<local>" means a host without dots; the colon keeps IPv6 addresses out.
  if (entry == "<local>") return h.find_first_of(".:") == std::string_view::npos;
  if (entry.find('/') != std::string::npos) return in_range(entry, h);
  if (glob(entry, h)) return true;
  // ".example.com" matches "a.example.com" but not "example.com" itself.
  if (entry.starts_with('.')) return h.ends_with(entry);
  if (entry.find('*') != std::string::npos) return false;
  // A plain name covers its subdomains too. The dot is required, so "example.com" matches
  // "a.example.com" and not "notexample.com".
  return h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.';
}

bool names_proxy(const SysProxy& s) { return s.http || s.https || s.socks; }

// Files a proxy text under `field`, or under out.socks when it begins with "socks". In the second
// case `field` stays empty, and a SOCKS proxy found earlier is kept.
void place(SysProxy& out, std::optional<std::string>& field, std::optional<std::string> candidate) {
  if (!candidate) return;
  const auto folded = lower(*candidate);
  if (folded.size() >= 5 && folded.starts_with("socks")) {
    if (!out.socks) out.socks = std::move(candidate);
    return;
  }
  field = with_scheme(*candidate);
}

}  // namespace

bool SysProxy::bypassed(std::string_view host) const {
  const std::string h = lower(host);
  return std::any_of(bypass.begin(), bypass.end(), [&](const std::string& e) { return entry_matches(e, h); });
}

// A bypass match comes before everything else. Next is the proxy of the URL's own scheme, then
// that of the other scheme, so an https URL uses the http proxy when it is the only one set. SOCKS
// and the PAC address count only when neither is there. `scheme` is compared as it stands and must
// be in lower case.
Decision SysProxy::decide(std::string_view scheme, std::string_view host) const {
  if (bypassed(host)) return decision::Direct{};
  const auto& first = scheme == "https" ? https : http;
  const auto& second = scheme == "https" ? http : https;
  if (first) return decision::Via{*first};
  if (second) return decision::Via{*second};
  if (socks) return decision::SocksOnly{};
  if (pac) return decision::Pac{*pac};
  return decision::Direct{};
}

SysProxy from_env_with(const orv_core::envvar::Lookup& lookup) {
  const auto get = [&](std::string_view name) -> std::optional<std::string> {
    // The name as given, in lower case, wins over the upper-case one. A blank value counts as
    // unset, so http_proxy=" " still lets HTTP_PROXY apply.
    for (const auto& n : {std::string(name), upper(name)}) {
      if (auto v = lookup(n)) {
        const auto t = orv_core::ascii::trim(*v);
        if (!t.empty()) return std::string(t);
      }
    }
    return std::nullopt;
  };
  SysProxy out;
  const auto all = get("all_proxy");
  auto http = get("http_proxy");
  // all_proxy only fills in for a variable that is absent. http is placed before https, so its
  // SOCKS proxy is the one kept if both name one.
  place(out, out.http, http ? http : all);
  auto https = get("https_proxy");
  place(out, out.https, https ? https : all);
  out.bypass = split_list(get("no_proxy").value_or(""), ',');
  return out;
}

SysProxy from_env() {
  return from_env_with([](const std::string& name) -> std::optional<std::string> {
    auto v = orv_core::envvar::process_env(name);
    // A value that is not valid UTF-8 is treated as unset.
    if (v && !orv_core::utf8::is_valid(*v)) return std::nullopt;
    return v;
  });
}

// There is no registry on the platforms this builds for.
SysProxy read_windows() { return {}; }

SysProxy from_windows_values(std::optional<std::uint32_t> proxy_enable, std::optional<std::string> proxy_server,
                             std::optional<std::string> proxy_override, std::optional<std::string> auto_config_url) {
  SysProxy out;
  if (auto_config_url) {
    const auto t = orv_core::ascii::trim(*auto_config_url);
    if (!t.empty()) out.pac = std::string(t);
  }
  // Only the value 1 turns the server list on. The PAC address and the bypass list are taken over
  // regardless of it.
  if (proxy_enable == 1u) {
    auto servers = parse_proxy_server(proxy_server.value_or(""));
    out.http = std::move(servers.http);
    out.https = std::move(servers.https);
    out.socks = std::move(servers.socks);
  }
  out.bypass = split_list(proxy_override.value_or(""), ';');
  return out;
}

Current current() {
  auto env = from_env();
  // An environment that sets only no_proxy names no proxy, so it is dropped along with its bypass
  // list.
  if (names_proxy(env)) return {"env", std::move(env)};
  auto os = read_windows();
  // Worked out before `os` is moved into the result.
  const bool named = names_proxy(os) || os.pac;
  return {named ? "os" : "none", std::move(os)};
}

Servers parse_proxy_server(std::string_view text) {
  Servers out;
  text = orv_core::ascii::trim(text);
  if (text.empty()) return out;
  // Without "=" the whole text is one server for both schemes. Otherwise it is a list such as
  // "http=a:1;https=b:2", in which items without "=" and unknown keys are skipped and a repeated
  // key replaces the earlier value.
  if (text.find('=') == std::string_view::npos) {
    out.http = with_scheme(text);
    out.https = out.http;
    return out;
  }
  std::size_t at = 0;
  for (;;) {
    const auto end = text.find(';', at);
    const auto item = orv_core::ascii::trim(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (const auto eq = item.find('='); eq != std::string_view::npos) {
      const auto key = lower(orv_core::ascii::trim(item.substr(0, eq)));
      const auto value = item.substr(eq + 1);
      if (key == "http") {
        out.http = with_scheme(value);
      } else if (key == "https") {
        out.https = with_scheme(value);
      } else if (key == "socks" || key == "socks5") {
        out.socks = std::string(orv_core::ascii::trim(value));
      }
    }
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

std::string with_scheme(std::string_view text) {
  const auto t = orv_core::ascii::trim(text);
  if (t.find("://") != std::string_view::npos) return std::string(t);
  return "http://" + std::string(t);
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t at = 0;
  for (;;) {
    const auto end = text.find('.', at);
    const auto part = number(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!part || *part > 255 || ++parts > 4) return std::nullopt;
    address = (address << 8) | *part;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (parts != 4) return std::nullopt;
  return address;
}

std::pair<std::string, std::string> scheme_host(std::string_view url) {
  // Text that cannot be read gives two empty strings. Otherwise the brackets of an IPv6 host are
  // taken off, so "[::1]" is matched against bypass entries as "::1".
  const auto u = url::read(orv_core::ascii::trim(url));
  if (!u) return {};
  std::string_view host = u->host;
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return {u->scheme, std::string(host)};
}

std::string hide_account(std::string_view text) {
  if (auto stripped = url::without_account(text)) {
    while (stripped->ends_with('/')) stripped->pop_back();
    return *stripped;
  }
  // Text that is no URL keeps only what follows its last "@". A password may hold an "@" itself,
  // and a cut at the first one would leave part of it.
  const auto at = text.rfind('@');
  return std::string(at == std::string_view::npos ? text : text.substr(at + 1));
}

// A successful but empty result means a direct connection. A proxy that is configured but unusable
// gives an error, so the request does not quietly go out directly.
std::expected<std::optional<orv_http::Proxy>, AiError> resolve_with(const SysProxy& settings,
                                                                          std::string_view address) {
  const auto [scheme, host] = scheme_host(address);
  const auto d = settings.decide(scheme, host);
  if (const auto* via = std::get_if<decision::Via>(&d)) {
    auto proxy = url::proxy(via->proxy);
    if (!proxy) return std::unexpected(AiError::of(ErrorCode::Proxy, orv_i18n::Msg("be.ai.sysproxy.unparsable")));
    return std::optional<orv_http::Proxy>(std::move(*proxy));
  }
  if (const auto* pac = std::get_if<decision::Pac>(&d)) {
    return std::unexpected(AiError::of(ErrorCode::ProxyUnsupported,
                                 orv_i18n::Msg("be.ai.sysproxy.pac").arg("pac", hide_account(pac->address))));
  }
  if (std::holds_alternative<decision::SocksOnly>(d)) {
    return std::unexpected(AiError::of(ErrorCode::ProxyUnsupported, orv_i18n::Msg("be.ai.sysproxy.socks")));
  }
  return std::optional<orv_http::Proxy>();
}

std::expected<std::optional<orv_http::Proxy>, AiError> resolve(std::string_view url) {
  return resolve_with(current().settings, url);
}

ProxyView describe_with(std::string_view source, const SysProxy& settings, std::string_view url) {
  ProxyView view{std::string(source), {}, {}, {}};
  const auto [scheme, host] = scheme_host(url);
  const auto d = settings.decide(scheme, host);
  if (const auto* via = std::get_if<decision::Via>(&d)) {
    // The proxy text is shown even where resolve_with would fail to read it as a proxy.
    view.proxy = hide_account(via->proxy);
  } else if (const auto* pac = std::get_if<decision::Pac>(&d)) {
    view.unsupported = "pac";
    view.detail = hide_account(pac->address);
  } else if (std::holds_alternative<decision::SocksOnly>(d)) {
    view.unsupported = "socks";
  } else if (!settings.bypass.empty() && source != "none" && settings.bypassed(host)) {
    // Only a direct decision gets here. The note tells a host on the bypass list from one for
    // which no proxy is set.
    view.detail = orv_i18n::Msg("be.ai.sysproxy.bypassed").render_in(orv_i18n::language());
  }
  return view;
}

ProxyView describe(std::string_view url) {
  auto now = current();
  return describe_with(now.source, now.settings, url);
}

}  // namespace orv_ai::sysproxy
