/*
 * Filters RDP and VNC options read from JSON into a fresh object that holds only known keys with
 * accepted values. sanitize_rdp and sanitize_vnc copy one option at a time through small checks,
 * so a bad value costs just its own key. If no key survives, the result is an empty optional,
 * which makes unusable options look the same as absent ones.
 */
#include "orv_store/servers/desktop.hpp"

#include "orv_store/jsx.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::servers {
namespace {

using record::member;

// Writes the matched word, or leaves `out` without the key when the value is missing or not in the
// list.
void put_enum(const Json& in, Json& out, std::string_view key,
              std::initializer_list<std::string_view> accepted) {
  if (auto v = enum_of(in, key, accepted)) out[std::string(key)] = std::string(*v);
}

// Takes either one of two words or a list of texts. A list that loses all its entries counts as
// absent, not as an empty list.
std::optional<Json> drives(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "off" || s == "inherit") return *v;
    return std::nullopt;
  }
  if (!v->is_array()) return std::nullopt;
  Json kept = Json::array();
  for (const Json& e : *v) {
    // The limit counts kept entries, so rejected ones do not use up places.
    if (kept.size() == 16) break;
    if (!e.is_string()) continue;
    const auto& s = e.get_ref<const std::string&>();
    // Length is in UTF-16 units, so a character beyond U+FFFF counts as two towards the 1024.
    if (s.empty() || jsx::utf16_len(s) > 1024 || text::has_control(s)) continue;
    kept.push_back(e);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<std::int64_t> whole_between(const Json& obj, std::string_view key, double lo,
                                          double hi) {
  auto v = record::whole(member(obj, key));
  // Both bounds are inclusive. The range is tested on the double because casting one that does not
  // fit the integer type is undefined.
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Size and position must all be valid or the entry is dropped; a bad scale only loses the scale.
// Positions may be negative, sizes start at 1.
std::optional<Json> monitor_entry(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  auto w = whole_between(e, "w", 1, 16383);
  auto h = whole_between(e, "h", 1, 16383);
  auto x = whole_between(e, "x", -16383, 16383);
  auto y = whole_between(e, "y", -16383, 16383);
  if (!w || !h || !x || !y) return std::nullopt;
  Json out = Json::object();
  out["w"] = *w;
  out["h"] = *h;
  out["x"] = *x;
  out["y"] = *y;
  if (auto s = whole_between(e, "scale", 100, 500)) out["scale"] = *s;
  return out;
}

bool integer_form_in(const Json* v, std::initializer_list<std::uint64_t> accepted) {
  auto n = record::integer_form(v);
  if (!n) return false;
  for (auto a : accepted) {
    if (*n == a) return true;
  }
  return false;
}

}  // namespace

// The returned view is the matching item of `accepted`, not the text inside `obj`, so with string
// literals it stays valid after the document is gone.
std::optional<std::string_view> enum_of(const Json& obj, std::string_view key,
                                        std::initializer_list<std::string_view> accepted) {
  const std::string* s = record::text_member(obj, key);
  if (!s) return std::nullopt;
  for (auto a : accepted) {
    if (*s == a) return a;
  }
  return std::nullopt;
}

// Accepts whole numbers from 0 to 9. Anything else is dropped, not clamped: 10 gives no level, not
// 9.
std::optional<std::uint64_t> level_of(const Json& obj, std::string_view key) {
  auto v = record::whole(member(obj, key));
  if (!v || *v < 0 || *v > 9) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

bool is_keyboard_layout(std::string_view t) {
  if (t == "auto") return true;
  // The sizes allow one to eight hex digits after a lower-case "0x": "0x409" passes, while "0x"
  // and "0X409" do not.
  if (t.size() < 3 || t.size() > 10 || !t.starts_with("0x")) return false;
  for (char c : t.substr(2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The mode is required: without it even a good layout is discarded. A layout with no valid entry
// is left out and the mode still stands.
std::optional<Json> sanitize_rdp_monitors(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  auto mode = enum_of(*value, "mode", {"single", "multi"});
  if (!mode) return std::nullopt;
  Json out = Json::object();
  out["mode"] = std::string(*mode);
  if (const Json* layout = member(*value, "layout"); layout && layout->is_array()) {
    Json kept = Json::array();
    for (const Json& e : *layout) {
      if (kept.size() == 16) break;
      if (auto m = monitor_entry(e)) kept.push_back(std::move(*m));
    }
    if (!kept.empty()) out["layout"] = std::move(kept);
  }
  return out;
}

std::optional<Json> sanitize_rdp(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  Json out = Json::object();
  put_enum(in, out, "security", {"auto", "nla", "tls", "rdp"});
  put_enum(in, out, "resize", {"dynamic", "fit", "original"});
  if (const Json* v = member(in, "colorDepth"); integer_form_in(v, {16, 24, 32})) {
    out["colorDepth"] = *v;
  }
  put_enum(in, out, "clipboard", {"inherit", "text", "off"});
  if (auto d = drives(member(in, "drives"))) out["drives"] = std::move(*d);
  put_enum(in, out, "sound", {"off", "local"});
  if (const std::string* k = record::text_member(in, "keyboardLayout");
      k && is_keyboard_layout(*k)) {
    out["keyboardLayout"] = *k;
  }
  put_enum(in, out, "codec", {"auto", "basic"});
  put_enum(in, out, "certPolicy", {"ask", "trust-pinned"});
  if (const Json* v = member(in, "console"); v && v->is_boolean()) out["console"] = *v;
  put_enum(in, out, "imeMode", {"remote", "local"});
  put_enum(in, out, "perf", {"speed", "balanced", "quality"});
  if (auto m = sanitize_rdp_monitors(member(in, "monitors"))) out["monitors"] = std::move(*m);
  // Only these steps or "auto" are kept, and the value is copied unchanged. 110 is dropped, not
  // rounded, although a single monitor entry may hold any whole scale from 100 to 500.
  if (const Json* v = member(in, "scale")) {
    if (integer_form_in(v, {100, 125, 150, 175, 200, 250, 300}) ||
        (v->is_string() && v->get_ref<const std::string&>() == "auto")) {
      out["scale"] = *v;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Json> sanitize_vnc(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  Json out = Json::object();
  if (auto q = level_of(in, "quality")) out["quality"] = *q;
  if (auto c = level_of(in, "compression")) out["compression"] = *c;
  if (const Json* v = member(in, "viewOnly"); v && v->is_boolean()) out["viewOnly"] = *v;
  if (const Json* v = member(in, "shared"); v && v->is_boolean()) out["shared"] = *v;
  put_enum(in, out, "clipboard", {"inherit", "text", "off"});
  put_enum(in, out, "resize", {"dynamic", "fit", "original"});
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace orv_store::servers
