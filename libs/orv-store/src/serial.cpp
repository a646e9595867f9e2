/*
 * Rebuilds serial port settings from loosely typed JSON by filling a fresh object with the members
 * that pass their check; a member that fails is left out without failing the rest. Both sanitizers
 * refuse a value that is not an object and run common for the line settings they share. Settings
 * for one port also need a usable port text and drop unknown keys, while the defaults carry
 * unknown keys over unchecked.
 */
#include "orv_store/serial.hpp"

#include <array>

#include "orv_core/utf8.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::serial {
namespace {

using record::member;

// A trimmed text of 1..max_bytes with no control character.
std::optional<std::string> trimmed_text(const Json& obj, std::string_view key,
                                        std::size_t max_bytes) {
  const std::string* s = record::text_member(obj, key);
  if (!s) return std::nullopt;
  const std::string_view t = orv_core::utf8::trim_white_space(*s);
  // The limit counts bytes after trimming, so white space around the text does not use it up. A
  // longer text is refused, not cut.
  if (t.empty() || t.size() > max_bytes || text::has_control(t)) return std::nullopt;
  return std::string(t);
}

// Copies the text only when it equals one of the words exactly, so "Even" for parity leaves the
// key absent.
template <std::size_t N>
void word(const Json& in, Json& out, std::string_view key,
          const std::array<std::string_view, N>& words) {
  const std::string* s = record::text_member(in, key);
  if (!s) return;
  for (auto w : words) {
    if (*s == w) {
      record::set(out, key, *s);
      return;
    }
  }
}

// Both bounds belong to the range, and a value outside is dropped rather than moved to the nearest
// bound: dataBits 9 leaves no dataBits at all.
void integer_choice(const Json& in, Json& out, std::string_view key, std::uint64_t lo,
                    std::uint64_t hi) {
  if (auto v = record::integer_form(member(in, key)); v && *v >= lo && *v <= hi) {
    record::set(out, key, *v);
  }
}

void whole_in(const Json& in, Json& out, std::string_view key, std::int64_t lo, std::int64_t hi) {
  if (auto v = int_in(in, key, lo, hi)) record::set(out, key, *v);
}

void boolean(const Json& in, Json& out, std::string_view key) {
  const Json* v = member(in, key);
  if (v && v->is_boolean()) record::set(out, key, *v);
}

// Must list every key that common writes, plus timestampFormat. A key left out here would count as
// unknown, and its rejected value would be copied back as it came.
constexpr std::array<std::string_view, 11> kDefaultsKeys{
    "baud",      "dataBits",   "parity",    "stopBits",   "flow",           "breakMs",
    "rxNewline", "enterSends", "reconnect", "timestamps", "timestampFormat"};

}  // namespace

std::optional<std::int64_t> int_in(const Json& obj, std::string_view key, std::int64_t lo,
                                   std::int64_t hi) {
  auto v = record::whole(member(obj, key));
  // The range is checked on the double before the cast, since converting a double that int64
  // cannot hold is undefined behaviour.
  if (!v || *v < static_cast<double>(lo) || *v > static_cast<double>(hi)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

void common(const Json& in, Json& out) {
  whole_in(in, out, "baud", 50, 4000000);
  integer_choice(in, out, "dataBits", 5, 8);
  word(in, out, "parity", std::array<std::string_view, 5>{"none", "odd", "even", "mark", "space"});
  integer_choice(in, out, "stopBits", 1, 2);
  word(in, out, "flow", std::array<std::string_view, 3>{"none", "xonxoff", "rtscts"});
  whole_in(in, out, "breakMs", 10, 5000);
  word(in, out, "rxNewline", std::array<std::string_view, 3>{"none", "cr-crlf", "lf-crlf"});
  word(in, out, "enterSends", std::array<std::string_view, 3>{"crlf", "cr", "lf"});
  word(in, out, "reconnect", std::array<std::string_view, 3>{"off", "onReplug", "always"});
  word(in, out, "timestamps", std::array<std::string_view, 3>{"off", "log", "screenAndLog"});
}

std::optional<Json> sanitize_serial_settings(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  auto port = trimmed_text(in, "port", 512);
  if (!port) return std::nullopt;
  Json out = Json::object();
  out["port"] = *port;
  if (const Json* m = member(in, "match"); m && m->is_object()) {
    Json match = Json::object();
    whole_in(*m, match, "vid", 0, 65535);
    whole_in(*m, match, "pid", 0, 65535);
    if (auto sn = trimmed_text(*m, "serialNumber", 128)) match["serialNumber"] = *sn;
    // With {"vid": 70000} as the only member nothing survives, and match is left out instead of
    // being written empty.
    if (!match.empty()) out["match"] = std::move(match);
  }
  common(in, out);
  boolean(in, out, "dtrOnOpen");
  boolean(in, out, "rtsOnOpen");
  boolean(in, out, "localEcho");
  whole_in(in, out, "charDelayMs", 0, 1000);
  whole_in(in, out, "lineDelayMs", 0, 10000);
  return out;
}

std::optional<SerialDefaults> sanitize_serial_defaults(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  Json out = Json::object();
  common(in, out);
  if (const std::string* f = record::text_member(in, "timestampFormat")) {
    std::size_t scalars = 0;
    // decode_next moves i past one character, so the limit of 120 counts characters and not bytes.
    for (std::size_t i = 0; i < f->size(); ++scalars) text::decode_next(*f, i);
    if (scalars >= 1 && scalars <= 120 && !text::has_control(*f)) out["timestampFormat"] = *f;
  }
  orv_core::json::ObjectWriter members(out);
  for (auto it = in.begin(); it != in.end(); ++it) {
    const std::string& key = it.key();
    bool known = false;
    for (auto k : kDefaultsKeys) known = known || key == k;
    // A known key that is absent from the output was rejected above, so it must not return here:
    // baud 10 stays out, while an unlisted key is copied whatever its value.
    if (!known && !members.contains(key)) members[key] = it.value();
  }
  return out;
}

}  // namespace orv_store::serial
