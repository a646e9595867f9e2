/*
 * Builds a complete theme document from untrusted input by laying its accepted values over a
 * built-in theme. normalize_theme settles id, name and base in that order, then merges the colours
 * and the font. Unknown keys are dropped and unacceptable values fall back or are left out without
 * an error, so only a bad container, id or name makes it fail. Extended ui colours follow the
 * classic ones: the base value is used only while the colours it depends on are unchanged.
 */
#include "orv_store/theme_normalize.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "orv_store/jsx.hpp"
#include "orv_store/theme_builtin.hpp"
#include "orv_store/themes.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::themes::normalize {
namespace {

// Together with kExtendedKeys this is the full set of "ui" keys that can reach the output. A new
// colour has to be added to one of the two lists.
constexpr std::array<std::string_view, 20> kClassicKeys{
    "bg",          "bgElevated", "bgSidebar",  "bgHover",  "bgSelected", "border",  "text",
    "textMuted",   "accent",     "accentText", "danger",   "warning",    "success", "tabBg",
    "tabActiveBg", "inputBg",    "diffOnly",   "diffSize", "diffNewer",  "diffType"};

// Ties an extended colour to at most two classic ones. Unused slots are empty strings, which
// normalize_theme skips.
struct Extended {
  std::string_view key;
  std::array<std::string_view, 2> sources;  // the classic keys it follows
};

const std::array<Extended, 23> kExtendedKeys{{
    {"surface0", {"bgSidebar"}},
    {"surface1", {"bgSidebar"}},
    {"surface2", {"bg"}},
    {"surface3", {"bgElevated"}},
    {"field", {"inputBg"}},
    {"line", {"border"}},
    {"lineStrong", {"border", "text"}},
    {"text1", {"text"}},
    {"text2", {"textMuted"}},
    {"text3", {"textMuted", "bg"}},
    {"onAccent", {"accentText"}},
    {"hover", {"text"}},
    {"selected", {"accent", "bgSelected"}},
    {"focusRing", {"accent"}},
    {"envProd", {"danger"}},
    {"envStage", {"warning"}},
    {"envDev", {"success"}},
    {"envTest", {}},
    {"info", {"accent"}},
    {"panel", {"bg"}},
    {"edge", {"bg"}},
    {"listHead", {"bg"}},
    {"listStripe", {"bg"}},
}};

constexpr std::array<std::string_view, 21> kTerminalKeys{
    "background",  "foreground",   "cursor",     "cursorAccent",  "selectionBackground",
    "black",       "red",          "green",      "yellow",        "blue",
    "magenta",     "cyan",         "white",      "brightBlack",   "brightRed",
    "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan",
    "brightWhite"};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only a is folded to lower case, so b must be given in lower case.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Letters, signs and brackets are all refused, which keeps nested functions such as var() or url()
// out. An empty argument list is refused too.
bool safe_functional_inside(std::string_view inner) {
  if (inner.empty()) return false;
  std::size_t pos = 0;
  while (pos < inner.size()) {
    const char32_t c = text::decode_next(inner, pos);
    const bool ok =
        (c >= '0' && c <= '9') || c == '%' || c == ',' || c == '.' || c == '/' || jsx::is_js_ws(c);
    if (!ok) return false;
  }
  return true;
}

// The value of a number within [lo, hi], kept exactly as given.
std::optional<Json> size_within(const Json* v, double lo, double hi) {
  // The Json value itself is returned, not the double, so an integer stays an integer when it is
  // written out. Both limits are inclusive.
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < lo || d > hi) return std::nullopt;
  return *v;
}

// Copies only the listed keys that obj has, so the result may be smaller than the list.
Json subset(const Json& obj, auto keys) {
  Json out = Json::object();
  for (std::string_view key : keys) {
    if (const Json* v = record::member(obj, key)) out[std::string(key)] = *v;
  }
  return out;
}

}  // namespace

// Accepts a null pointer, so the result of record::member can be passed straight in. Unlike
// parse_color it does not trim: " #fff" is refused.
bool is_safe_color(const Json* value) {
  if (!value || !value->is_string()) return false;
  const std::string_view s = value->get_ref<const std::string&>();
  if (s.starts_with('#')) {
    const std::size_t n = s.size() - 1;
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    for (char c : s.substr(1)) {
      if (!is_hex_digit(c)) return false;
    }
    return true;
  }
  const std::size_t open = s.find('(');
  if (open == std::string_view::npos || !s.ends_with(')') || open + 1 > s.size() - 1) return false;
  const std::string_view name = s.substr(0, open);
  if (!ascii_iequals(name, "rgb") && !ascii_iequals(name, "rgba") && !ascii_iequals(name, "hsl") &&
      !ascii_iequals(name, "hsla")) {
    return false;
  }
  return safe_functional_inside(s.substr(open + 1, s.size() - open - 2));
}

// The base decides which keys exist, and the input can only replace their values. A refused colour
// leaves the base value in place, and an input that is missing or not an object returns the base
// as it is.
Json pick(const Json& base, const Json* input) {
  Json out = base;
  if (!input || !input->is_object()) return out;
  for (auto& [key, v] : out.items()) {
    const Json* given = record::member(*input, key);
    if (is_safe_color(given)) v = *given;
  }
  return out;
}

std::optional<std::string> is_safe_font_family(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& s = value->get_ref<const std::string&>();
  // The length is counted in UTF-16 units before trimming, so surrounding white space uses up part
  // of the 200. The listed characters could end a CSS declaration or open markup.
  if (jsx::utf16_len(s) > 200 || s.find_first_of("{};<>\\") != std::string::npos) {
    return std::nullopt;
  }
  const std::string_view trimmed = jsx::js_trim(s);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Fields are judged one by one, so a bad size does not cost the theme its family. When none
// survives the result is nullopt, and normalize_theme then writes no "font" at all.
std::optional<Json> sanitize_theme_font(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  Json out = Json::object();
  if (auto f = is_safe_font_family(record::member(*value, "terminalFamily"))) {
    out["terminalFamily"] = *f;
  }
  if (auto n = size_within(record::member(*value, "terminalSize"), 8, 32)) out["terminalSize"] = *n;
  if (auto n = size_within(record::member(*value, "terminalLineHeight"), 1, 2)) {
    out["terminalLineHeight"] = *n;
  }
  if (auto f = is_safe_font_family(record::member(*value, "uiFamily"))) out["uiFamily"] = *f;
  if (auto n = size_within(record::member(*value, "uiSize"), 11, 20)) out["uiSize"] = *n;
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<Json, error::Error> normalize_theme(const Json& input, bool allow_builtin) {
  static const Json kEmpty = Json::object();
  // An array gets past this test but is read as the empty object below, so it ends with the bad id
  // error instead.
  if (!input.is_object() && !input.is_array())
    return std::unexpected(error::invalid_key("be.store.themes.invalid"));
  const Json& in = input.is_object() ? input : kEmpty;

  const std::string* raw_id = record::text_member(in, "id");
  const std::string id = raw_id ? sanitize_theme_id(*raw_id) : std::string();
  if (id.empty()) return std::unexpected(error::invalid_key("be.store.themes.badId"));
  // The test runs on the cleaned id, so text that turns into a built-in id only through cleaning
  // is caught too.
  if (!allow_builtin && is_builtin_theme_id(id)) {
    return std::unexpected(error::invalid_key("be.store.themes.builtinSave"));
  }
  const std::string* raw_name = record::text_member(in, "name");
  const std::string name = raw_name ? clean_theme_name(*raw_name) : std::string();
  if (name.empty()) return std::unexpected(error::invalid_key("be.store.themes.nameRequired"));

  const std::string* extends = record::text_member(in, "extends");
  // Former ids work here as well: "ornivale-dim" finds varnhelm-dim, and the output's "extends"
  // then holds that current id.
  const Json* base = extends ? find_builtin(*extends) : nullptr;
  if (!base) {
    // Both ids must exist in the built-in document, since base is dereferenced from here on
    // without another test.
    base = find_builtin(record::text_or_empty(in, "appearance") == "light" ? "varnhelm-light"
                                                                           : "varnhelm-dark");
  }
  const Json& base_ui = (*base)["ui"];
  const Json* ui_in = record::member(in, "ui");
  if (ui_in && !ui_in->is_object()) ui_in = nullptr;

  Json ui = pick(subset(base_ui, kClassicKeys), ui_in);
  for (const auto& ext : kExtendedKeys) {
    const Json* given = ui_in ? record::member(*ui_in, ext.key) : nullptr;
    const Json* base_value = record::member(base_ui, ext.key);
    if (is_safe_color(given)) {
      ui[std::string(ext.key)] = *given;
    } else if (!base_value) {
      // With no base value to fall back on, the key appears only when the input gives an
      // acceptable colour.
      continue;
    } else {
      // Compares the merged colours with the base, not the raw input, so a refused or identical
      // value counts as unchanged. If a theme changes only "border", then "line" and "lineStrong"
      // are left out while "text1" keeps its base value. "envTest" has no sources and so keeps its
      // base value.
      bool sources_kept = true;
      for (std::string_view s : ext.sources) {
        if (s.empty()) continue;
        const Json* picked = record::member(ui, s);
        const Json* original = record::member(base_ui, s);
        if (!picked || !original || *picked != *original) sources_kept = false;
      }
      if (sources_kept) ui[std::string(ext.key)] = *base_value;
    }
  }

  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  // Only the number 2 is carried over, and 2.0 is written as the integer 2. Any other version is
  // dropped.
  if (const Json* version = record::member(in, "version");
      version && version->is_number() && version->get<double>() == 2) {
    out["version"] = 2;
  }
  out["extends"] = (*base)["id"];
  const std::string_view appearance = record::text_or_empty(in, "appearance");
  // Anything but the two known words falls back to the appearance of the base, which may differ
  // from what the input asked for.
  out["appearance"] = appearance == "dark" || appearance == "light" ? Json(std::string(appearance))
                                                                    : (*base)["appearance"];
  out["ui"] = std::move(ui);
  // The terminal colours have no dependent keys, so one merge over the base is enough.
  out["terminal"] =
      pick(subset((*base)["terminal"], kTerminalKeys), record::member(in, "terminal"));
  if (auto font = sanitize_theme_font(record::member(in, "font"))) out["font"] = std::move(*font);
  return out;
}

}  // namespace orv_store::themes::normalize
