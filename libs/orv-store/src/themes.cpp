/*
 * Stores user themes as JSON files in a "themes" folder under the data directory and imports theme
 * files from elsewhere. There is no cache: listing, saving, removing and importing all scan the
 * folder anew through read_all. A theme is identified by the "id" inside its JSON, not by its file
 * name, so save_normalized and remove compare ids across the scanned files. Imported themes get an
 * id from unique_theme_id, which avoids stored and built-in ids, and pass through the normalizer
 * before they are written.
 */
#include "orv_store/themes.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/theme_builtin.hpp"
#include "orv_store/theme_import.hpp"
#include "orv_store/theme_normalize.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::themes {
namespace {

namespace fs = std::filesystem;
using normalize::is_builtin_theme_id;

// The largest theme file that is listed or imported.
constexpr std::uintmax_t kMaxThemeFileBytes = 1024 * 1024;

// Takes a decoded code point, so a non-ASCII letter is turned away as a whole and the later cast
// to char loses nothing.
bool id_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string_view trim_hyphens_end(std::string_view s) {
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

// The last component of a path as text, invalid UTF-8 replaced.
std::string display_name(const fs::path& path) {
  fs::path last = path.filename();
  // A path ending in a slash has an empty filename, so "a/b/" falls back to its parent "a/b" and
  // shows "b".
  if (last.empty()) last = path.parent_path().filename();
  if (last == "..") return {};
  return orv_i18n::param_text(last);
}

// Valid bytes are copied as they are. Otherwise the text is rebuilt one code point at a time, so a
// stray byte does not make the import give up on the whole file.
std::string lossy_utf8(std::string_view bytes) {
  if (orv_core::utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) orv_core::utf8::append(out, text::decode_next(bytes, pos));
  return out;
}

// The operating system's text of a failure, without the path.
std::string os_text(const orv_core::error::Error& e) {
  if (const auto* io = std::get_if<orv_core::error::Io>(&e.variant())) {
    return orv_i18n::param_text(io->code);
  }
  return e.display();
}

std::string id_of(const Json& theme) { return std::string(record::text_or_empty(theme, "id")); }

}  // namespace

// Lower-cases the text, turns each run of other characters into one hyphen, trims hyphens at both
// ends and caps the length at 64: " My Theme!! " becomes "-my-theme-" and then "my-theme". Hyphens
// already in the input are kept one for one, so "a--b" stays. The result can be empty, which
// callers must handle.
std::string sanitize_theme_id(std::string_view input) {
  const std::string lower = text::to_lower(input);
  std::string walked;
  bool in_run = false;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const char32_t c = text::decode_next(lower, pos);
    if (id_char(c)) {
      walked += static_cast<char>(c);
      in_run = false;
    } else if (!in_run) {
      walked += '-';
      in_run = true;
    }
  }
  std::string_view s = walked;
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  s = trim_hyphens_end(s);
  // The cut at 64 can fall just after a hyphen, so the end is trimmed again. Otherwise sanitizing
  // the id once more would change it, and save_normalized would refuse it.
  s = trim_hyphens_end(s.substr(0, 64));
  return std::string(s);
}

// Control characters become spaces before the trim, so they vanish at the ends while an inner tab
// turns "a\tb" into "a b".
std::string clean_theme_name(std::string_view input) {
  std::string spaced;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const char32_t c = text::decode_next(input, pos);
    orv_core::utf8::append(spaced, c < 0x21 || c == 0x7F ? U' ' : c);
  }
  const std::string_view trimmed = jsx::js_trim(spaced);
  std::string out;
  std::size_t units = 0;
  pos = 0;
  while (pos < trimmed.size()) {
    const char32_t c = text::decode_next(trimmed, pos);
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    // Length is counted in UTF-16 units. After 59 units a character above 0xFFFF would make 61, so
    // it is left out whole instead of being split.
    if (units + width > 60) break;
    units += width;
    orv_core::utf8::append(out, c);
  }
  return out;
}

std::string unique_theme_id(std::string_view wanted, const std::set<std::string>& used) {
  std::string base = sanitize_theme_id(wanted);
  if (base.empty()) base = "theme";
  auto taken = [&](const std::string& id) { return used.contains(id) || is_builtin_theme_id(id); };
  if (!taken(base)) return base;
  for (unsigned n = 2;; ++n) {
    const std::string suffix = fmt::format("-{}", n);
    // The base is shortened to make room for the suffix: a 64-character base with "-2" keeps 62
    // characters, so the total stays at 64.
    std::string candidate = base.substr(0, 64 - suffix.size()) + suffix;
    if (!taken(candidate)) return candidate;
  }
}

// The name is used when the id is null, not text, or sanitizes to nothing. Either pointer may be
// null.
std::string export_file_name(const Json* id, const Json* name) {
  for (const Json* v : {id, name}) {
    if (v && v->is_string()) {
      std::string cleaned = sanitize_theme_id(v->get_ref<const std::string&>());
      if (!cleaned.empty()) return cleaned + ".json";
    }
  }
  return "theme.json";
}

Json ImportResult::to_json() const {
  Json out = Json::object();
  out["imported"] = Json(imported);
  out["errors"] = Json(errors);
  return out;
}

ThemeStore::ThemeStore(const fs::path& data_dir) : dir_(data_dir / "themes") {}

// Creates the folder first, so a fresh data directory gives an empty list, not an error. Files
// that cannot be read or parsed, or lack a text "id" or "name", are skipped so that one bad file
// does not hide the others.
std::expected<std::vector<ThemeFile>, error::Error> ThemeStore::read_all() const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return std::unexpected(orv_core::error::Error(orv_core::error::Io{dir_, ec}));
  fs::directory_iterator it(dir_, ec);
  if (ec) return std::unexpected(orv_core::error::Error(orv_core::error::Io{dir_, ec}));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (orv_core::utf8::is_valid(name) && name.ends_with(".json")) names.push_back(std::move(name));
  }
  // Directory order is unspecified, so sorting keeps the listing stable between calls.
  std::sort(names.begin(), names.end());

  std::vector<ThemeFile> out;
  for (const auto& name : names) {
    const fs::path path = dir_ / name;
    struct stat st {};
    // The size is checked before reading, so an oversized file is not loaded into memory.
    if (::stat(path.c_str(), &st) != 0 ||
        static_cast<std::uintmax_t>(st.st_size) > kMaxThemeFileBytes) {
      continue;
    }
    auto bytes = orv_core::fsjson::read_bytes(path);
    if (!bytes) continue;
    auto doc = orv_core::json::parse(*bytes);
    if (!doc || !record::text_member(*doc, "id") || !record::text_member(*doc, "name")) continue;
    out.push_back({path, std::move(*doc)});
  }
  return out;
}

std::expected<Json, error::Error> ThemeStore::list() const {
  auto all = read_all();
  if (!all) return std::unexpected(std::move(all.error()));
  Json out = Json::array();
  for (auto& f : *all) out.push_back(std::move(f.theme));
  return out;
}

std::expected<Json, error::Error> ThemeStore::save(const Json& theme) const {
  auto normalized = normalize::normalize_theme(theme, false);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  if (auto saved = save_normalized(*normalized); !saved)
    return std::unexpected(std::move(saved.error()));
  return normalized;
}

std::expected<void, error::Error> ThemeStore::save_normalized(const Json& theme) const {
  const std::string* id = record::text_member(theme, "id");
  // The id becomes the file name, so it must already be in sanitized form. "../x" would sanitize
  // to "x", which differs, so it is refused.
  if (!id || id->empty() || sanitize_theme_id(*id) != *id) {
    return std::unexpected(error::invalid_key("be.store.themes.badId"));
  }
  const fs::path target = dir_ / (*id + ".json");
  auto all = read_all();
  if (!all) return std::unexpected(std::move(all.error()));
  for (const auto& f : *all) {
    // Another file can carry the same id under a different name. It is removed so that the id does
    // not show up twice in the list.
    if (id_of(f.theme) == *id && f.path != target) {
      std::error_code ignored;
      fs::remove(f.path, ignored);
    }
  }
  if (auto written = orv_core::fsjson::write_json_atomic(target, theme, orv_core::fsjson::kPrivate);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

// Matches by the id inside the files, so several can go at once; the name returned is that of the
// last match in file-name order. No match gives nullopt, not an error.
std::expected<std::optional<std::string>, error::Error> ThemeStore::remove(
    std::string_view id) const {
  if (id.empty()) return std::unexpected(error::invalid_key("be.store.common.badRequest"));
  if (is_builtin_theme_id(id))
    return std::unexpected(error::invalid_key("be.store.themes.builtinDelete"));
  auto all = read_all();
  if (!all) return std::unexpected(std::move(all.error()));
  std::optional<std::string> name;
  for (const auto& f : *all) {
    if (id_of(f.theme) != id) continue;
    std::error_code ignored;
    fs::remove(f.path, ignored);
    name = std::string(record::text_or_empty(f.theme, "name"));
  }
  return name;
}

// A failing file adds a line to the errors and the loop moves on. The call as a whole fails only
// when the store's own folder cannot be read.
std::expected<ImportResult, error::Error> ThemeStore::import_files(
    const std::vector<fs::path>& paths) const {
  auto all = read_all();
  if (!all) return std::unexpected(std::move(all.error()));
  std::set<std::string> used;
  for (const auto& f : *all) used.insert(id_of(f.theme));

  ImportResult result;
  for (const auto& path : paths) {
    const std::string shown = display_name(path);
    auto fail = [&](const std::string& message) {
      result.errors.push_back(fmt::format("{}: {}", shown, message));
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      fail(orv_i18n::param_text(orv_core::error::from_errno(errno)));
      continue;
    }
    // Checked before reading because a directory has no content to parse and a pipe could block.
    if (!S_ISREG(st.st_mode)) {
      fail(orv_i18n::Msg("be.store.themes.notFile").render());
      continue;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxThemeFileBytes) {
      fail(orv_i18n::Msg("be.store.themes.tooBig").render());
      continue;
    }
    auto bytes = orv_core::fsjson::read_bytes(path);
    if (!bytes) {
      fail(os_text(bytes.error()));
      continue;
    }
    auto themes = import::parse_theme_file(orv_i18n::param_text(path), lossy_utf8(*bytes));
    if (!themes) {
      fail(themes.error());
      continue;
    }
    for (Json& theme : *themes) {
      std::string wanted;
      for (const char* key : {"id", "name"}) {
        if (const std::string* t = record::text_member(theme, key); t && wanted.empty()) {
          wanted = sanitize_theme_id(*t);
        }
      }
      // With "dark" already stored, importing two themes that both want "dark" gives "dark-2" and
      // "dark-3".
      const std::string id = unique_theme_id(wanted.empty() ? "theme" : wanted, used);
      theme["id"] = id;
      auto normalized = normalize::normalize_theme(theme, false);
      if (!normalized) {
        fail(normalized.error().display());
        // The rest of this file is given up, but themes already written from it stay imported.
        break;
      }
      // Reserved at once, so the next theme in this import cannot get the same id and overwrite
      // the file.
      used.insert(id);
      auto written = orv_core::fsjson::write_json_atomic(dir_ / (id + ".json"), *normalized,
                                                         orv_core::fsjson::kPrivate);
      if (!written) {
        fail(written.error().display());
        break;
      }
      result.imported.push_back(std::move(*normalized));
    }
  }
  return result;
}

}  // namespace orv_store::themes
