/*
 * Parses request heads, decides whether a request may pass, maps URL paths to files and builds
 * responses, all without touching a socket. The head is split once into method, raw path, raw
 * query and lower-cased header names, and the later checks read from that result. Escapes are
 * decoded only where a value is used, so the path must go to the file lookup still encoded. Bad
 * input shows as an empty optional or false rather than an exception type of its own.
 */
#include "http.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace harness::http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into the argument and lives no longer than the text behind it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%252e" becomes "%2e" and not a dot. One bad escape rejects the
// whole text.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must be there: in "/%2" the sign is at 1 and 1 + 2 reaches the size of 3.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_digit(s[i + 1]);
      const int lo = hex_digit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      // Only queries use '+' for a space; in a path it stays a plus sign.
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string_view reason_of(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// The token must be given in lower case, since only the list's entries are lowered. "keep-alive,
// Upgrade" matches "upgrade" at its second entry.
bool header_has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    if (lower(trim(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// The name must be in lower case, as parse_head() stores it. The first of several equal headers
// wins, and the view is valid only while the request lives.
std::optional<std::string_view> Request::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

std::optional<Request> parse_head(std::string_view head) {
  Request request;
  auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  // Without a first space the second search is skipped, as npos + 1 would wrap to 0 and start
  // over.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  request.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // What follows the second space must be the version exactly, so a target with a space in it is
  // refused here.
  if (line.substr(sp2 + 1) != "HTTP/1.1" && line.substr(sp2 + 1) != "HTTP/1.0") return std::nullopt;
  if (target.empty() || target.front() != '/') return std::nullopt;
  const auto q = target.find('?');
  // Kept encoded, as resolve_file() does the decoding; doing it here too would decode twice.
  request.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));

  while (line_end != std::string_view::npos) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view field = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    // Skips empty lines, so a head that still has its closing line ends is accepted too.
    if (field.empty()) continue;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    request.headers.emplace_back(lower(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
  }
  return request;
}

// Compares the name as sent, without decoding it, and stops at the first match. "token" and
// "token=" both give an empty value, while a bad escape gives nothing, just like a missing
// parameter.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> cookie(const Request& request, std::string_view name) {
  auto value = request.header("cookie");
  if (!value) return std::nullopt;
  std::string_view rest = *value;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    const std::string_view pair = trim(rest.substr(0, semi));
    const auto eq = pair.find('=');
    // The value is taken as it stands, with no percent decoding, unlike a query value.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences of all bytes instead of stopping at the first, so the time taken does
  // not tell how much of a guess was right.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool carries_token(const Request& request, std::string_view token) {
  // Without this, an empty expected token would match a request that carries "token=" or an empty
  // cookie.
  if (token.empty()) return false;
  if (auto given = query_param(request.query, kTokenParam); given && same_secret(*given, token)) return true;
  if (auto given = cookie(request, kTokenCookie); given && same_secret(*given, token)) return true;
  return false;
}

// Name and port must both match, so a host without a port is refused.
bool loopback_host(const Request& request, unsigned short port) {
  const auto host = request.header("host");
  if (!host) return false;
  const std::string value = lower(*host);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (value == fmt::format("{}:{}", name, port)) return true;
  }
  return false;
}

bool is_websocket_upgrade(const Request& request) {
  const auto upgrade = request.header("upgrade");
  const auto connection = request.header("connection");
  // Upgrade must be the single word, while Connection may be a list.
  return request.method == "GET" && upgrade && lower(*upgrade) == "websocket" && connection &&
         header_has_token(*connection, "upgrade");
}

// Decodes first and checks afterwards, so "%2e%2e" and "%2F" are judged as the dots and slashes
// they stand for.
std::optional<std::filesystem::path> resolve_file(const std::filesystem::path& root, std::string_view url_path) {
  auto decoded = percent_decode(url_path, false);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
  std::string relative = decoded->substr(1);
  if (relative.empty()) relative = "index.html";
  std::string_view rest = relative;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Dot segments are refused rather than resolved, and only as whole parts: a name such as
    // "a..b" passes.
    if (part == ".." || part == ".") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::error_code ec;
  const auto base = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // Resolves links, and fails when the file does not exist.
  const auto file = std::filesystem::canonical(base / relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // A link inside the folder must not lead out of it either.
  const auto [end, _] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  // Compares whole path components, so a sibling folder "site2" does not pass for "site". It also
  // catches a path like "//x", whose remainder "/x" is absolute and replaces the base when joined.
  if (end != base.end()) return std::nullopt;
  return file;
}

std::string_view mime_of(const std::filesystem::path& file) {
  const std::string ext = lower(file.extension().string());
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".txt" || ext == ".md") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string response(int status, std::string_view content_type, std::string_view body,
                     const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                                "Cache-Control: no-store\r\nConnection: close\r\n",
                                status, reason_of(status), content_type, body.size());
  // Names and values go out unchanged, so they must not contain line ends.
  for (const auto& [name, value] : extra) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  out.append(body);
  return out;
}

}  // namespace harness::http
