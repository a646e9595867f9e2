// The HTTP/1.1 side of the harness: reading a request head, finding the
// built front end's file for a path without ever leaving its folder, the
// token check, and writing a response.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness::http {

inline constexpr std::size_t kMaxHead = 16 * 1024;

struct Request {
  std::string method;
  std::string path;   // before '?', still percent-encoded
  std::string query;  // after '?', without it
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  std::optional<std::string_view> header(std::string_view lower_name) const;
};

// The request line and headers up to (not including) the blank line; nothing
// when malformed.
std::optional<Request> parse_head(std::string_view head);

// A query parameter, percent-decoded; nothing when absent or badly encoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
std::optional<std::string> cookie(const Request& request, std::string_view name);

// Whether the page sent the harness token, in the query or in the cookie the
// harness set when it served the page.
inline constexpr std::string_view kTokenParam = "token";
inline constexpr std::string_view kTokenCookie = "vh_harness";
bool carries_token(const Request& request, std::string_view token);

// Compares without leaking where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

// Whether the Host header names this server on the loopback, so that a page
// of another name (DNS rebinding) is refused.
bool loopback_host(const Request& request, unsigned short port);

bool is_websocket_upgrade(const Request& request);

// The regular file under `root` for the URL path ("/" is "/index.html");
// nothing for a path with "..", a backslash, a NUL or a bad escape, or one
// that names no regular file inside `root`.
std::optional<std::filesystem::path> resolve_file(const std::filesystem::path& root, std::string_view url_path);

std::string_view mime_of(const std::filesystem::path& file);

// A whole response with Content-Length; the connection closes after it.
std::string response(int status, std::string_view content_type, std::string_view body,
                     const std::vector<std::pair<std::string, std::string>>& extra = {});

}  // namespace harness::http
