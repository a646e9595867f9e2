/*
 * Turns iTerm2 presets, Windows Terminal schemes and the application's own JSON themes into theme
 * documents, and writes a theme out to a file. parse_theme_file chooses the format from the file
 * extension and the first characters, then from the shape of the JSON. Both foreign formats are
 * reduced to a map of terminal colours, which from_terminal_colors wraps in a document that
 * extends a light or dark built-in. Imported themes are not normalized here, while
 * export_theme_file normalizes before it writes.
 */
#include "orv_store/theme_import.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <pugixml.hpp>
#include <utility>
#include <vector>

#include "orv_core/fsjson.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/theme_colors.hpp"
#include "orv_store/theme_normalize.hpp"
#include "orv_store/themes.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::themes::import {
namespace {

namespace fs = std::filesystem;

std::string refusal(const char* key) { return orv_i18n::Msg(key).render(); }

// Windows Terminal scheme keys and the terminal keys they fill, in reading order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kSchemeKeys{{
    {"background", "background"},
    {"foreground", "foreground"},
    {"cursorColor", "cursor"},
    {"selectionBackground", "selectionBackground"},
    {"black", "black"},
    {"red", "red"},
    {"green", "green"},
    {"yellow", "yellow"},
    {"blue", "blue"},
    {"purple", "magenta"},
    {"magenta", "magenta"},
    {"cyan", "cyan"},
    {"white", "white"},
    {"brightBlack", "brightBlack"},
    {"brightRed", "brightRed"},
    {"brightGreen", "brightGreen"},
    {"brightYellow", "brightYellow"},
    {"brightBlue", "brightBlue"},
    {"brightPurple", "brightMagenta"},
    {"brightMagenta", "brightMagenta"},
    {"brightCyan", "brightCyan"},
    {"brightWhite", "brightWhite"},
}};

// iTerm2 preset keys and the terminal keys they fill, in lookup order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kItermKeys{{
    {"Ansi 0 Color", "black"},
    {"Ansi 1 Color", "red"},
    {"Ansi 2 Color", "green"},
    {"Ansi 3 Color", "yellow"},
    {"Ansi 4 Color", "blue"},
    {"Ansi 5 Color", "magenta"},
    {"Ansi 6 Color", "cyan"},
    {"Ansi 7 Color", "white"},
    {"Ansi 8 Color", "brightBlack"},
    {"Ansi 9 Color", "brightRed"},
    {"Ansi 10 Color", "brightGreen"},
    {"Ansi 11 Color", "brightYellow"},
    {"Ansi 12 Color", "brightBlue"},
    {"Ansi 13 Color", "brightMagenta"},
    {"Ansi 14 Color", "brightCyan"},
    {"Ansi 15 Color", "brightWhite"},
    {"Background Color", "background"},
    {"Foreground Color", "foreground"},
    {"Cursor Color", "cursor"},
    {"Cursor Text Color", "cursorAccent"},
    {"Selection Color", "selectionBackground"},
}};

// The position moves only after a character proves to be white space, so the result starts at the
// first other character, or is empty.
std::string_view skip_js_ws(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!jsx::is_js_ws(text::decode_next(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

// Only s is folded to lower case, so prefix must already be written in lower case. The same holds
// for the suffix in ends_with_ascii_ci.
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         starts_with_ascii_ci(s.substr(s.size() - suffix.size()), suffix);
}

// The file name of the path before its last full stop, cleaned; "imported"
// when nothing is left.
std::string theme_name_of(std::string_view path) {
  fs::path p(path);
  fs::path last = p.filename();
  // A path that ends in a separator has an empty file name, so "themes/night/" takes its name from
  // "night".
  if (last.empty()) last = p.parent_path().filename();
  std::string file = last == ".." ? std::string() : last.string();
  // Only the last extension goes: "night.v2.json" keeps "night.v2", and ".json" leaves nothing.
  if (const std::size_t dot = file.rfind('.'); dot != std::string::npos) file.resize(dot);
  std::string name = clean_theme_name(file);
  return name.empty() ? "imported" : name;
}

// The element's text when it holds nothing but text.
std::optional<std::string_view> only_text(const pugi::xml_node& node) {
  const pugi::xml_node child = node.first_child();
  // An empty element counts as empty text. nullopt is kept for an element that holds another
  // element or more than one node.
  if (!child) return std::string_view();
  if ((child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) ||
      child.next_sibling()) {
    return std::nullopt;
  }
  return std::string_view(child.value());
}

// A <key> holding exactly `key` (white space around allowed), followed by an
// element named `next`.
pugi::xml_node value_after_key(const pugi::xml_node& key_node, std::string_view key,
                               std::initializer_list<std::string_view> next) {
  if (std::string_view(key_node.name()) != "key") return {};
  const auto content = only_text(key_node);
  if (!content || jsx::js_trim(*content) != key) return {};
  // The value must be the very next node. Indentation does not get in between, because pugixml
  // drops text made only of white space under parse_default.
  const pugi::xml_node value = key_node.next_sibling();
  if (value.type() != pugi::node_element) return {};
  for (std::string_view n : next) {
    if (std::string_view(value.name()) == n) return value;
  }
  return {};
}

// "<name> Component" of a colour dictionary as a number within 0..1.
std::optional<double> component(const pugi::xml_node& dict, std::string_view name) {
  const std::string key = std::string(name) + " Component";
  for (const pugi::xml_node& child : dict.children()) {
    const pugi::xml_node value = value_after_key(child, key, {"real", "integer"});
    if (!value) continue;
    const auto content = only_text(value);
    // A value that is not plain text, or not a single token, is passed over and a later entry with
    // the same key may still serve.
    if (!content) continue;
    const std::string_view token = jsx::js_trim(*content);
    bool one_token = !token.empty();
    std::size_t pos = 0;
    // The token is already trimmed, so white space found here lies between two tokens, as in "0.5
    // 0.6".
    while (one_token && pos < token.size()) {
      if (jsx::is_js_ws(text::decode_next(token, pos))) one_token = false;
    }
    if (!one_token) continue;
    const double v = jsx::string_to_number(token);
    // The first single token settles the matter: if it is not a finite number the component is
    // missing, and no later entry is tried.
    if (!std::isfinite(v)) return std::nullopt;
    return std::clamp(v, 0.0, 1.0);
  }
  return std::nullopt;
}

// Every <key> element of the document, in document order.
std::vector<pugi::xml_node> key_elements(const pugi::xml_node& root) {
  std::vector<pugi::xml_node> out;
  struct Walker : pugi::xml_tree_walker {
    std::vector<pugi::xml_node>* found = nullptr;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && std::string_view(node.name()) == "key") {
        found->push_back(node);
      }
      // Returning false would end the whole traversal, so nodes that do not match return true as
      // well.
      return true;
    }
  } walker;
  walker.found = &out;
  // traverse cannot be called on a const node. The copy is a light handle to the same tree, and so
  // are the collected nodes, which means the document must outlive them.
  pugi::xml_node start = root;
  start.traverse(walker);
  return out;
}

// The first colour dictionary under `key`, as "#rrggbb".
std::optional<std::string> plist_color(const std::vector<pugi::xml_node>& keys,
                                       std::string_view key) {
  for (const pugi::xml_node& key_node : keys) {
    const pugi::xml_node dict = value_after_key(key_node, key, {"dict"});
    if (!dict) continue;
    const auto r = component(dict, "Red");
    const auto g = component(dict, "Green");
    const auto b = component(dict, "Blue");
    // The first dictionary under the key decides. If it lacks a component the colour is left out,
    // even when a later dictionary is complete.
    if (!r || !g || !b) return std::nullopt;
    // Rounds halves up: a component of 0.5 gives 127.5 + 0.5, so 128, written as 80.
    auto channel = [](double c) { return std::floor(c * 255 + 0.5); };
    return normalize::to_hex6(channel(*r), channel(*g), channel(*b));
  }
  return std::nullopt;
}

bool has_plist_tag(std::string_view content) {
  for (std::size_t at = content.find("<plist"); at != std::string_view::npos;
       at = content.find("<plist", at + 1)) {
    const std::string_view rest = content.substr(at + 6);
    if (rest.empty()) return false;
    // The tag name must end here, with '>' or white space, so "<plists>" does not count and the
    // search goes on.
    if (rest.front() == '>') return true;
    std::size_t pos = 0;
    if (jsx::is_js_ws(text::decode_next(rest, pos))) return true;
  }
  return false;
}

std::expected<Json, std::string> parse_iterm_colors(std::string_view content,
                                                    const std::string& name) {
  // Tested before the tag search, so that a binary property list gets its own message and not the
  // general one.
  if (content.starts_with("bplist")) return std::unexpected(refusal("be.store.themes.binaryPlist"));
  if (!has_plist_tag(content)) return std::unexpected(refusal("be.store.themes.notPlist"));
  pugi::xml_document doc;
  // No document type processing: entities are the five predefined ones only.
  const auto parsed =
      doc.load_buffer(content.data(), content.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return std::unexpected(refusal("be.store.themes.notPlist"));
  // These handles point into doc, so both are used up before the function returns.
  const auto keys = key_elements(doc);
  Json colors = Json::object();
  for (const auto& [key, terminal_key] : kItermKeys) {
    if (auto c = plist_color(keys, key)) colors[std::string(terminal_key)] = *c;
  }
  if (colors.empty()) return std::unexpected(refusal("be.store.themes.noColors"));
  // The preset may set the cursor text colour itself. The background stands in only when that
  // colour is absent.
  if (colors.contains("background") && !record::truthy(record::member(colors, "cursorAccent"))) {
    colors["cursorAccent"] = colors["background"];
  }
  return from_terminal_colors(name, std::move(colors));
}

std::optional<Json> windows_terminal_scheme(const Json& scheme, const std::string& fallback) {
  Json colors = Json::object();
  for (const auto& [scheme_key, terminal_key] : kSchemeKeys) {
    const std::string* v = record::text_member(scheme, scheme_key);
    if (!v) continue;
    const std::string_view t = jsx::js_trim(*v);
    // Later rows of the table overwrite earlier ones. Where a scheme has both "purple" and
    // "magenta", the value of "magenta" ends up in the terminal colour. Blank values are skipped,
    // so they never replace an earlier one.
    if (!t.empty()) colors[std::string(terminal_key)] = std::string(t);
  }
  if (colors.empty()) return std::nullopt;
  // The scheme table has no row for cursorAccent, so unlike the iTerm2 path there is no given
  // value to respect.
  if (colors.contains("background")) colors["cursorAccent"] = colors["background"];
  std::string name;
  if (const std::string* own = record::text_member(scheme, "name")) name = clean_theme_name(*own);
  // The scheme's own name wins if something is left of it after cleaning. Otherwise the caller's
  // fallback is used.
  return from_terminal_colors(name.empty() ? fallback : name, std::move(colors));
}

}  // namespace

Json from_terminal_colors(const std::string& name, Json colors) {
  bool light = false;
  if (const std::string* bg = record::text_member(colors, "background"); bg && !bg->empty()) {
    // A background that contrasts less with white than with black is the lighter kind. For
    // "#808080" the ratios are about 3.95 and 5.32, so it counts as light. A colour that cannot be
    // parsed gives NaN, the comparison is false and the theme is dark.
    light = normalize::contrast_ratio(*bg, "#ffffff") < normalize::contrast_ratio(*bg, "#000000");
  }
  Json doc = Json::object();
  // The name serves as the id unchanged, since normalize_theme derives a proper id from it. No
  // "ui" is set, so normalization takes those colours from the extended built-in.
  doc["id"] = name;
  doc["name"] = name;
  doc["extends"] = light ? "varnhelm-light" : "varnhelm-dark";
  doc["appearance"] = light ? "light" : "dark";
  doc["terminal"] = std::move(colors);
  return doc;
}

std::expected<std::vector<Json>, std::string> parse_theme_file(std::string_view path,
                                                               std::string_view content) {
  const std::string name = theme_name_of(path);
  // The byte order mark has to go before the prefix tests and the JSON parser see the content.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  const std::string_view head = skip_js_ws(content);
  // The extension alone is enough: a file ending in .itermcolors is read as a property list
  // whatever it holds, and never tried as JSON.
  if (ends_with_ascii_ci(path, ".itermcolors") || starts_with_ascii_ci(head, "<?xml") ||
      starts_with_ascii_ci(head, "<!doctype plist") || starts_with_ascii_ci(head, "<plist")) {
    auto theme = parse_iterm_colors(content, name);
    if (!theme) return std::unexpected(std::move(theme.error()));
    return std::vector<Json>{std::move(*theme)};
  }

  auto parsed = orv_core::json::parse(content);
  if (!parsed) return std::unexpected(refusal("be.store.themes.badJson"));
  const Json& value = *parsed;
  if (value.is_array()) return std::unexpected(refusal("be.store.themes.unsupported"));
  if (!value.is_object()) return std::unexpected(refusal("be.store.themes.notObject"));

  // This comes before the other shapes, so a settings object with a "schemes" array yields one
  // theme per usable scheme. A "schemes" value that is not an array is ignored here.
  if (const Json* schemes = record::member(value, "schemes"); schemes && schemes->is_array()) {
    std::vector<Json> themes;
    unsigned n = 0;
    for (const Json& scheme : *schemes) {
      if (!scheme.is_object()) continue;
      // Counts each object, even one that yields no theme. In term.json, if the first object has
      // no colours, an unnamed second one is still called "term-2".
      ++n;
      if (auto theme = windows_terminal_scheme(scheme, name + "-" + std::to_string(n))) {
        themes.push_back(std::move(*theme));
      }
    }
    if (themes.empty()) return std::unexpected(refusal("be.store.themes.noSchemes"));
    return themes;
  }

  // A flat colour scheme keeps "background" at the top level, so an id alone marks an own theme
  // only when that key is absent.
  const bool own = record::truthy(record::member(value, "ui")) ||
                   record::truthy(record::member(value, "terminal")) ||
                   (record::text_member(value, "id") && !value.contains("background"));
  if (own) {
    Json theme = value;
    for (const char* key : {"id", "name"}) {
      const Json* v = record::member(theme, key);
      // Only a missing or null value is filled in from the file name. A value of the wrong type is
      // left as it is.
      if (!v || v->is_null()) theme[key] = name;
    }
    return std::vector<Json>{std::move(theme)};
  }
  // Last attempt: the object itself may be one scheme. It fails when none of the known colour keys
  // holds text.
  if (auto theme = windows_terminal_scheme(value, name))
    return std::vector<Json>{std::move(*theme)};
  return std::unexpected(refusal("be.store.themes.unsupported"));
}

// Built-in ids are allowed here, so a built-in theme can be exported as well. Nothing is written
// when normalization fails. On success the caller gets the normalized theme that went into the
// file, not its own input.
std::expected<Json, error::Error> export_theme_file(const fs::path& path, const Json& theme) {
  auto normalized = normalize::normalize_theme(theme, true);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  // The file goes where the user chose; a missing folder is an error, not made.
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  // If the parent exists but is not a folder, ec stays clear, and ENOENT is reported so that the
  // error never carries a success code.
  if (!fs::is_directory(parent, ec)) {
    return std::unexpected(orv_core::error::Error(
        orv_core::error::Io{path, ec ? ec : orv_core::error::from_errno(ENOENT)}));
  }
  std::string text;
  // The whole text is built in memory first, so the atomic write gets the finished document in one
  // piece.
  orv_core::jsjson::write_value(text, *normalized, 0);
  text += '\n';
  if (auto written = orv_core::fsjson::write_bytes_atomic(path, text, orv_core::fsjson::kShared);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return normalized;
}

}  // namespace orv_store::themes::import
