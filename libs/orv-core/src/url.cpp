/*
 * Parses absolute URL text into a Url in the manner of the WHATWG URL Standard and turns it back
 * into normalised text. parse() cleans the input, cuts off the scheme, then the fragment and
 * query, then the authority, and treats the rest as the path; parse_host() decides between IPv6,
 * opaque, IPv4 and domain hosts. Text components are stored already percent-encoded, so href()
 * only joins them. Errors travel as plain strings in std::expected. Relative references are not
 * resolved: without a scheme, parsing fails.
 */
#include "orv_core/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "orv_core/utf8.hpp"

namespace orv_core::url {
namespace {

using Fail = std::unexpected<std::string>;

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hexdigit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed hexdigit(). Setting bit 0x20 folds upper case: 'F' becomes 'f',
// giving 15.
int hexval(char c) { return digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The percent-encode sets of the standard, as tests on one byte.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls, DEL and non-ASCII bytes are in every set. Query is contained in SpecialQuery and Path,
// and Path in Userinfo, but Fragment stands apart: it has the backtick and lacks #. The percent
// sign is in none, so escapes already in the input stay as they are instead of being encoded
// twice.
bool in_set(unsigned char b, Set set) {
  if (b < 0x20 || b > 0x7E) return true;
  if (set == Set::C0) return false;
  if (set == Set::Fragment) return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
  const bool query = b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
  if (set == Set::Query) return query;
  if (set == Set::SpecialQuery) return query || b == '\'';
  const bool path = query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
  if (set == Set::Path) return path;
  return path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
         b == '|';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: é gives %C3%A9.
std::string encode(std::string_view s, Set set) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
      out += fmt::format("%{:02X}", b);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Makes one pass only: %2541 becomes %41, not A. A percent sign without two hex digits after it is
// copied unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexdigit(s[i + 1]) && hexdigit(s[i + 2])) {
      out.push_back(static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool forbidden_host(unsigned char b) {
  return b == 0 || b == '\t' || b == '\n' || b == '\r' || b == ' ' || b == '#' || b == '/' || b == ':' ||
         b == '<' || b == '>' || b == '?' || b == '@' || b == '[' || b == '\\' || b == ']' || b == '^' ||
         b == '|';
}

bool forbidden_domain(unsigned char b) { return forbidden_host(b) || b < 0x20 || b == '%' || b == 0x7F; }

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only a bare 0x leaves nothing here, and it counts as zero.
  if (s.empty()) return 0;
  // The 2^41 returned below stands for "too large": it exceeds each limit in parse_ipv4(), the
  // greatest being 2^32, and stopping early keeps v from overflowing.
  std::uint64_t v = 0;
  for (const char c : s) {
    int d;
    if (radix == 16 && hexdigit(c)) {
      d = hexval(c);
    } else if (digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    // Anything this large is out of range however it goes on.
    if (v > (std::uint64_t{1} << 40)) return std::uint64_t{1} << 41;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return v;
}

// Gives at least one part, even for empty input, so callers can use back() without a check. The
// parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == s.npos ? s.npos : at - start));
    if (at == s.npos) return parts;
    start = at + 1;
  }
}

// Decides whether a host must be an IPv4 address. Once this is true, parse_host() doesn't fall
// back to a domain name, so example.7 is refused. One trailing dot is ignored: "1.2.3.4." still
// ends in 4.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::expected<std::array<std::uint8_t, 4>, std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Fail("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return Fail("IPv4 address part is not a number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Fail("IPv4 address part out of range");
  }
  // The last number fills all the bytes the earlier ones leave. For 127.1, n is 2, so the last
  // number may go up to 2^24 - 1, and 127 is shifted by 24 bits: the address is 127.0.0.1.
  const std::size_t n = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return Fail("IPv4 address out of range");
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) v += numbers[i] << (8 * (3 - i));
  return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The IPv6 parser of the standard, an embedded IPv4 tail included.
std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> a{};
  // The next 16-bit slot to fill. compress remembers the slot after the double colon, which itself
  // takes up one slot that stays zero.
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return Fail("IPv6 address starts with one colon");
    i = 2;
    compress = ++piece;
  }
  while (i < s.size()) {
    if (piece == 8) return Fail("IPv6 address too long");
    if (s[i] == ':') {
      if (compress) return Fail("IPv6 address compressed twice");
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hexdigit(at(i))) {
      value = value * 16 + static_cast<unsigned>(hexval(s[i]));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return Fail("IPv6 address with an empty IPv4 part");
      // The digits just read as hexadecimal belong to a decimal part, so they are read again from
      // their start.
      i -= length;
      // An IPv4 tail takes two slots, so slot 6 is the last one where it can start.
      if (piece > 6) return Fail("IPv6 address too long for an IPv4 part");
      std::size_t seen = 0;
      while (i < s.size()) {
        std::optional<unsigned> ipv4_piece;
        if (seen > 0) {
          if (s[i] == '.' && seen < 4) {
            ++i;
          } else {
            return Fail("IPv6 address with a bad IPv4 part");
          }
        }
        if (!digit(at(i))) return Fail("IPv6 address with a bad IPv4 part");
        while (digit(at(i))) {
          const unsigned d = static_cast<unsigned>(s[i] - '0');
          // A further digit after a leading zero is refused: 0 is accepted, 01 is not.
          if (!ipv4_piece) {
            ipv4_piece = d;
          } else if (*ipv4_piece == 0) {
            return Fail("IPv6 address with a bad IPv4 part");
          } else {
            *ipv4_piece = *ipv4_piece * 10 + d;
          }
          if (*ipv4_piece > 255) return Fail("IPv6 address with a bad IPv4 part");
          ++i;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + *ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return Fail("IPv6 address with a bad IPv4 part");
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i >= s.size()) return Fail("IPv6 address ends with a colon");
    } else if (i < s.size()) {
      return Fail("IPv6 address with a bad character");
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the gap to the end. For ::1 the 1 sits in slot 1, compress is 1 and
    // piece is 2, so a single swap exchanges slots 1 and 7 and the zeros end up in front.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return Fail("IPv6 address too short");
  }
  return a;
}

// Domain to ASCII: plain ASCII is lowered; anything else goes through UTS 46
// as the standard asks (no hyphen or length checks).
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out = domain;
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                                &status);
  if (U_FAILURE(status)) return Fail("domain cannot be converted");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // Closed before the result is checked, so the failure return below doesn't leak the handle.
  uidna_close(idna);
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return Fail("domain is not valid");
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// A host in brackets is IPv6 for any scheme. Otherwise a scheme that isn't special keeps its host
// as opaque text, which is not decoded, lowered or read as IPv4.
std::expected<Host, std::string> parse_host(std::string_view input, bool special) {
  Host host;
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return Fail("IPv6 address without its closing bracket");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return Fail(v6.error());
    host.kind = Host::Kind::Ipv6;
    host.ipv6 = *v6;
    return host;
  }
  if (!special) {
    for (const char c : input) {
      if (forbidden_host(static_cast<unsigned char>(c))) return Fail("forbidden character in the host");
    }
    host.kind = input.empty() ? Host::Kind::Empty : Host::Kind::Opaque;
    host.name = encode(input, Set::C0);
    return host;
  }
  // Decoding and domain mapping come before the checks, so escaped or mapped forms are judged by
  // what they become: %31.1 decodes to 1.1 and is stored as IPv4 1.0.0.1.
  const std::string decoded = percent_decode(input);
  if (!utf8::is_valid(decoded)) return Fail("host is not valid UTF-8");
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return Fail(ascii.error());
  if (ascii->empty()) return Fail("empty host");
  for (const char c : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return Fail("forbidden character in the host");
  }
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return Fail(v4.error());
    host.kind = Host::Kind::Ipv4;
    host.ipv4 = *v4;
    return host;
  }
  host.kind = Host::Kind::Domain;
  host.name = std::move(*ascii);
  return host;
}

bool single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}

// An escaped dot counts in either case, so /a/%2E%2e/b resolves like /a/../b.
bool double_dot(std::string_view s) {
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Fills the path segments from the text after the authority (or after the
// scheme when there is none), resolving dot segments.
void parse_path(std::string_view s, bool special, std::vector<std::string>& out) {
  if (s.empty()) {
    // Special URLs get at least one segment, so an empty path prints as a slash.
    if (special) out.emplace_back();
    return;
  }
  if (s[0] == '/' || (special && s[0] == '\\')) s.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < s.size() && s[end] != '/' && !(special && s[end] == '\\')) ++end;
    const std::string_view segment = s.substr(start, end - start);
    const bool last = end >= s.size();
    // A dot segment at the end leaves an empty segment for the trailing slash: /a/.. gives one
    // empty segment and prints as /, while /a/../b gives just b. Going above the root is ignored.
    if (double_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (single_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode(segment, Set::Path));
    }
    if (last) return;
    start = end + 1;
  }
}

}  // namespace

// Url::special() relies on this table, so adding a scheme here also changes how its slashes, host
// and query are parsed.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return default_port(scheme).has_value() || scheme == "file"; }

std::string Host::serialize() const {
  switch (kind) {
    case Kind::Ipv4:
      return fmt::format("{}.{}.{}.{}", ipv4[0], ipv4[1], ipv4[2], ipv4[3]);
    case Kind::Ipv6: {
      // The first longest run of two or more zero pieces is compressed.
      std::size_t best = 8, best_len = 1;
      // For 1:0:0:2:0:0:0:3 the runs start at 1 with length 2 and at 4 with length 3, so best is 4
      // and best_len 3. A later run must be strictly longer to win, and best stays 8 when nothing
      // is compressed.
      for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && ipv6[j] == 0) ++j;
        if (j - i > best_len) {
          best = i;
          best_len = j - i;
        }
        i = j == i ? i + 1 : j;
      }
      std::string out = "[";
      for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
          // The piece before has already written one colon, so only a run at the very start needs
          // both.
          out += i == 0 ? "::" : ":";
          i += best_len - 1;
          continue;
        }
        out += fmt::format("{:x}", ipv6[i]);
        if (i != 7) out.push_back(':');
      }
      out.push_back(']');
      return out;
    }
    default:
      return name;
  }
}

std::string Url::path_text() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// parse() leaves port unset when it is the scheme's default, so a default port isn't printed.
std::string Url::host_port() const {
  if (!host) return {};
  std::string out = host->serialize();
  if (port) out += fmt::format(":{}", *port);
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += host_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without this, a path with the segments "" and "a" would print as //a, and parsing it again
    // would take a as the host.
    out += "/.";
  }
  out += path_text();
  // A query that is present but empty still prints its question mark, so it stays distinct from no
  // query.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, tabs and line breaks
  // anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view s = input;

  Url url;
  if (s.empty() || !alpha(s[0])) return Fail("no scheme");
  std::size_t colon = 0;
  while (colon < s.size() && (alpha(s[colon]) || digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.')) {
    ++colon;
  }
  if (colon == s.size() || s[colon] != ':') return Fail("no scheme");
  url.scheme = std::string(s.substr(0, colon));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
  s.remove_prefix(colon + 1);
  const bool special = url.special();
  const bool file = url.scheme == "file";
  const auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // The fragment and the query come off the end first.
  if (const auto hash = s.find('#'); hash != s.npos) {
    // Cutting the fragment first lets it contain a question mark: in ?a#b?c the query is a and the
    // fragment b?c.
    url.fragment = encode(s.substr(hash + 1), Set::Fragment);
    s = s.substr(0, hash);
  }
  std::optional<std::string_view> raw_query;
  if (const auto q = s.find('?'); q != s.npos) {
    raw_query = s.substr(q + 1);
    s = s.substr(0, q);
  }

  bool authority = false;
  // Special schemes other than file have an authority however many slashes follow the colon, even
  // none.
  if (special && !file) {
    while (!s.empty() && slash(s.front())) s.remove_prefix(1);
    authority = true;
  } else if (s.size() >= 2 && slash(s[0]) && slash(s[1])) {
    s.remove_prefix(2);
    authority = true;
  }

  if (authority) {
    std::size_t end = 0;
    while (end < s.size() && !slash(s[end])) ++end;
    std::string_view auth = s.substr(0, end);
    s.remove_prefix(end);
    // The last @ ends the credentials, so in a@b@h the username is a@b, stored as a%40b, and the
    // host is h.
    if (const auto at = auth.rfind('@'); at != auth.npos) {
      if (file) return Fail("credentials in a file URL");
      const std::string_view info = auth.substr(0, at);
      const auto sep = info.find(':');
      url.username = encode(info.substr(0, sep), Set::Userinfo);
      if (sep != info.npos) url.password = encode(info.substr(sep + 1), Set::Userinfo);
      auth.remove_prefix(at + 1);
      if (auth.empty()) return Fail("credentials without a host");
    }
    std::string_view host_text = auth;
    std::optional<std::string_view> port_text;
    std::size_t port_colon = auth.npos;
    // Colons inside brackets belong to the IPv6 address; only one right after the closing bracket
    // starts a port.
    if (auth.starts_with('[')) {
      const auto close = auth.find(']');
      if (close != auth.npos && close + 1 < auth.size() && auth[close + 1] == ':') port_colon = close + 1;
    } else {
      port_colon = auth.find(':');
    }
    if (port_colon != auth.npos) {
      if (file) return Fail("port in a file URL");
      host_text = auth.substr(0, port_colon);
      port_text = auth.substr(port_colon + 1);
    }
    // An empty host is accepted for file and for schemes that aren't special, but not together
    // with credentials or a port.
    if (host_text.empty()) {
      if (special && !file) return Fail("empty host");
      if (url.has_credentials() || (port_text && !port_text->empty())) return Fail("empty host");
      url.host = Host{};
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return Fail(host.error());
      if (file && host->kind == Host::Kind::Domain && host->name == "localhost") *host = Host{};
      url.host = std::move(*host);
    }
    if (port_text && !port_text->empty()) {
      if (!std::all_of(port_text->begin(), port_text->end(), digit)) return Fail("port is not a number");
      unsigned long port = 0;
      // Leading zeros go before the length check, so 00080 is port 80. For all zeros the search
      // gives npos, min() turns it into the size, and the empty rest leaves port at 0.
      const auto trimmed = port_text->substr(std::min(port_text->find_first_not_of('0'), port_text->size()));
      if (trimmed.size() > 5) return Fail("port out of range");
      std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), port);
      if (port > 65535) return Fail("port out of range");
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
    if (!s.empty() && !slash(s[0])) return Fail("bad path after the host");
    parse_path(s, special, url.path);
  } else if (file || (!s.empty() && s[0] == '/')) {
    // A file URL without two slashes still gets an empty host, so href() prints it with them.
    if (file) url.host = Host{};
    parse_path(s, special, url.path);
  } else {
    // With neither an authority nor a leading slash, the rest is kept as one opaque text, with no
    // segments and no dot resolution.
    url.opaque_path = encode(s, Set::C0);
  }
  if (raw_query) url.query = encode(*raw_query, special ? Set::SpecialQuery : Set::Query);
  return url;
}

}  // namespace orv_core::url
