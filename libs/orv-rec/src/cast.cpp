/*
 * Builds the text of a recording, a JSON header line followed by one JSON array per event, and
 * finds the program's own block in a header that was parsed back. Strings go through
 * append_json_str, whose escaping keeps raw line feeds out of the data, so that one event stays
 * one line. The functions share no state, and the append functions add to the end of the caller's
 * string.
 */
#include "orv_rec/cast.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "orv_core/jsjson.hpp"
#include "orv_core/utf8.hpp"

namespace orv_rec::cast {

using orv_core::Json;

void append_json_str(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Terminal output is mostly plain text: copy each run of it at once.
    std::size_t run = i;
    while (run < text.size()) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t len = 0;
      const char32_t cp = orv_core::utf8::decode_at(text, i, len);
      // A real U+FFFD in the text takes three bytes, so a length of 1 marks a byte that did not
      // decode. It is written as an encoded U+FFFD, which keeps the output valid UTF-8.
      if (cp == 0xFFFD && len == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// Recurses through objects and arrays so that nested keys and strings also get append_json_str's
// handling of bad UTF-8; only numbers, booleans and the like reach write_compact.
void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_str(out, k);
        out += ':';
        append_json(out, v);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& v : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, v);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      append_json_str(out, value.get_ref<const Json::string_t&>());
      break;
    default:
      orv_core::jsjson::write_compact(out, value);
  }
}

// Fixed notation with the fewest digits that read back as the same double, without an exponent:
// 1.5 gives "1.5", 2.0 gives "2".
std::string format_time(double seconds) {
  std::array<char, 400> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), seconds,
                               std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

double event_time(std::int64_t now_ms, std::int64_t started_ms) {
  double t = static_cast<double>(now_ms - started_ms) / 1000.0;
  // A wall clock set back during the recording would give a negative time; such an event gets 0.
  if (!(t > 0)) return 0;
  return std::round(t * 1e6) / 1e6;
}

// The code is written unescaped, so it must be a character that JSON allows as it stands. For 1.5,
// 'm' and "x" the line is [1.5,"m","x"] and a line feed.
std::string event_line(double seconds, char code, std::string_view data) {
  std::string line;
  line.reserve(data.size() + 24);
  line += '[';
  line += format_time(seconds);
  line += ",\"";
  line += code;
  line += "\",";
  append_json_str(line, data);
  line += "]\n";
  return line;
}

std::string port_text(const Json& port) {
  if (port.is_null()) return "undefined";
  if (port.is_string()) return port.get<std::string>();
  std::string out;
  append_json(out, port);
  return out;
}

std::string header_line(const HeaderFacts& f) {
  std::string out = "{\"version\":2,\"width\":";
  out += std::to_string(f.cols);
  out += ",\"height\":";
  out += std::to_string(f.rows);
  out += ",\"timestamp\":";
  std::int64_t secs = f.started_ms / 1000;
  // Division truncates towards zero; for a start before 1970 this makes it the floor: -1500 gives
  // -1 with remainder -500, then -2.
  if (f.started_ms % 1000 < 0) --secs;
  out += std::to_string(secs);
  out += ",\"title\":";
  append_json_str(out, f.title);
  out += ",\"env\":{\"TERM\":\"xterm-256color\"},\"x-varnhelm\":{\"serverId\":";
  append_json_str(out, f.server_id);
  out += ",\"serverName\":";
  append_json_str(out, f.server_name);
  if (f.serial) {
    out += ",\"kind\":\"serial\",\"port\":";
    append_json_str(out, f.serial->port);
    out += ",\"config\":";
    append_json_str(out, f.serial->summary);
  } else {
    out += ",\"host\":";
    append_json_str(out, f.host);
    out += ",\"port\":";
    append_json(out, f.port);
  }
  out += ",\"username\":";
  append_json_str(out, f.username);
  // An absent value leaves its key out instead of writing null. Keys are not escaped, so pass
  // plain names only.
  auto optional = [&out](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    out += ",\"";
    out += key;
    out += "\":";
    append_json_str(out, *v);
  };
  optional("credential", f.credential);
  optional("osUser", f.os_user);
  optional("hostname", f.hostname);
  out += ",\"connId\":";
  append_json_str(out, f.conn_id);
  out += ",\"includesInput\":";
  out += f.includes_input ? "true" : "false";
  optional("appVersion", f.app_version);
  out += ",\"startedAt\":";
  out += std::to_string(f.started_ms);
  out += "}}\n";
  return out;
}

std::string title(std::string_view label, std::string_view username, std::string_view host,
                  const Json& port, const std::optional<SerialFacts>& serial) {
  std::string out(label);
  out += " (";
  if (serial) {
    out += serial->port;
    out += ' ';
    out += serial->summary;
  } else {
    if (!username.empty()) {
      out += username;
      out += '@';
    }
    out += host;
    out += ':';
    out += port_text(port);
  }
  out += ')';
  return out;
}

// Whole mebibytes, rounded: 10485760 bytes end the marker in "10", and less than half a mebibyte
// gives "0".
std::string size_limit_marker(std::uint64_t max_bytes) {
  const double mib = std::round(static_cast<double>(max_bytes) / 1048576.0);
  return "varnhelm:size-limit:" + format_time(mib);
}

// The result points into the header and is valid only while that lives unchanged. The second key
// is tried only when the first is absent, not when it holds something other than an object.
const Json* program_block(const Json& header) {
  if (!header.is_object()) return nullptr;
  auto it = header.find("x-varnhelm");
  if (it == header.end()) it = header.find("x-quorbel");
  if (it == header.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace orv_rec::cast
