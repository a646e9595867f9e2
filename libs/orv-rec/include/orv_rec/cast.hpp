// The recording file format: asciicast version 2, written byte for byte the
// same every time (compact JSON, fixed member order, fixed escapes, shortest
// times). One header line, then one event line per tap call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_rec::cast {

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other controls as
// \u00xx, everything else as its UTF-8 bytes (ill-formed bytes as U+FFFD).
void append_json_str(std::string& out, std::string_view text);

// Appends `value` in compact form with the same string escapes.
void append_json(std::string& out, const orv_core::Json& value);

// The shortest decimal that reads back as `seconds`, never an exponent, no
// fraction when whole ("3", "12.345").
std::string format_time(double seconds);

// (now - start) in seconds, 0 when negative, rounded to the nearest
// millionth with halves away from zero.
double event_time(std::int64_t now_ms, std::int64_t started_ms);

// `[t,"c",data]` and a line feed.
std::string event_line(double seconds, char code, std::string_view data);

// The text of a server port in a title: "undefined" for null, a string as it
// is, anything else as compact JSON.
std::string port_text(const orv_core::Json& port);

struct SerialFacts {
  std::string port;
  std::string summary;  // "9600 8N1"
};

struct HeaderFacts {
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::int64_t started_ms = 0;
  std::string title;
  std::string server_id;
  std::string server_name;
  std::optional<SerialFacts> serial;  // present for serial servers
  std::string host;                   // non-serial servers
  orv_core::Json port;                // non-serial servers, as the entry holds it
  std::string username;
  std::optional<std::string> credential;
  std::optional<std::string> os_user;
  std::optional<std::string> hostname;
  std::string conn_id;
  bool includes_input = false;
  std::optional<std::string> app_version;
};

// The header line, ending with a line feed.
std::string header_line(const HeaderFacts& facts);

// "label (user@host:port)" or, for serial servers, "label (port summary)".
std::string title(std::string_view label, std::string_view username, std::string_view host,
                  const orv_core::Json& port, const std::optional<SerialFacts>& serial);

// The marker that ends a recording cut short by a write failure: what comes
// before it is whole, what the session did after it is not in the file.
inline constexpr std::string_view kCutMarker = "varnhelm:cut";

// The size-limit marker: "varnhelm:size-limit:" and the limit in MiB, rounded.
std::string size_limit_marker(std::uint64_t max_bytes);

// The program block of a parsed header: "x-varnhelm" when the key is there,
// else the older "x-quorbel"; only an object counts.
const orv_core::Json* program_block(const orv_core::Json& header);

}  // namespace orv_rec::cast
