/*
 * Builds a complete AppSettings from any JSON document, replacing what cannot be used instead of
 * reporting an error. sanitize_settings picks out each top-level member and gives it to a cleaner,
 * either one of the local functions or that of its section, and the cleaner also handles a missing
 * member. The remaining keys are collected in extras. default_settings runs an empty document
 * through the same path, so defaults and cleaned settings come from the same code.
 */
#include "orv_store/settings_sanitize.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "orv_core/utf8.hpp"
#include "orv_store/ai_settings.hpp"
#include "orv_store/guard.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/serial.hpp"
#include "orv_store/settings_sections.hpp"
#include "orv_store/settings_ui.hpp"
#include "orv_store/settings_values.hpp"
#include "orv_store/terminal.hpp"
#include "record.hpp"
#include "settings_read.hpp"
#include "orv_store/text.hpp"

namespace orv_store::settings {
namespace {

using read::field;

// Has to name each key that AppSettings::serialize writes from a member. One that slipped into
// extras would be written last, and its raw value would replace the cleaned one.
constexpr std::array<std::string_view, 23> kTopKeys{
    "themeId", "fontFamily", "fontSize", "logging", "recording", "syslog",
    "transferConflictDefault", "transferBackupPattern", "transferEditor", "transferEditorByExt",
    "transferEditorNoExt", "editorPrograms", "updates", "ui", "terminal", "vault", "session",
    "compareHashMaxBytes", "monitor", "auth", "serial", "ai", "guard"};

// theme_id looks an id up once and returns the right-hand name as it is, so that name must not
// itself be a retired one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kRetiredThemes{{
    {"ornivale-dark", "varnhelm-dark"},
    {"quorbel-dark", "varnhelm-dark"},
    {"ornivale-dim", "varnhelm-dim"},
    {"ornivale-light", "varnhelm-light"},
    {"quorbel-light", "varnhelm-light"},
    {"ornivale-high-contrast", "varnhelm-high-contrast"},
}};

constexpr std::size_t kMaxEditorsByExt = 64;
constexpr std::size_t kMaxExtChars = 16;
constexpr std::size_t kMaxEditorPrograms = 32;
constexpr std::size_t kEditorNameChars = 80;
// A double because it is compared with the result of record::whole; a power of two is held
// exactly, so the cast to an integer loses nothing.
constexpr double kMaxCompareHashBytes = 1099511627776.0;  // 2^40

// From 8 up, and at most 32 once rounded: 7.9 is refused, 32.4 gives 32.
std::uint32_t font_size(const Json* v) {
  const double n = jsx::to_number(v);
  // A size out of range falls back to 14 instead of the nearest bound, so 40 gives 14 and not 32.
  // Testing for a finite number first keeps NaN away from the cast.
  if (!std::isfinite(n) || n < 8 || round_half_up(n) > 32) return 14;
  return static_cast<std::uint32_t>(round_half_up(n));
}

// A text that is not blank, at most 200 units, without any of `forbidden`.
bool plain_text(const Json* v, std::string_view forbidden) {
  // True also proves that v is a text, which font_family and backup_pattern rely on when they read
  // it without a check.
  if (!v || !v->is_string()) return false;
  const std::string_view s = v->get_ref<const std::string&>();
  // Only the test for blank text trims; the length includes outer white space, and the callers
  // return the text untrimmed.
  return !jsx::js_trim(s).empty() && jsx::utf16_len(s) <= 200 &&
         s.find_first_of(forbidden) == std::string_view::npos;
}

std::string font_family(const Json* v) {
  if (!plain_text(v, "{};<>\\")) return std::string(kDefaultFontFamily);
  return v->get<std::string>();
}

std::string theme_id(const Json* v) {
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return "varnhelm-dark";
  const auto& id = v->get_ref<const std::string&>();
  // An id that is not retired is returned unchanged, even if no such theme exists.
  for (const auto& [old_id, new_id] : kRetiredThemes) {
    if (id == old_id) return std::string(new_id);
  }
  return id;
}

std::string backup_pattern(const Json* v) {
  // The length is given because the text starts with a NUL: taken as a plain literal it would be
  // empty, and nothing would be forbidden.
  if (!plain_text(v, std::string_view("\0/", 2))) return "{name}{ext}_{yyMMdd}";
  return v->get<std::string>();
}

bool is_letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // The alphabetic property is joined with the three number categories, so "²" counts while "-"
  // and "_" do not.
  if (u_isUAlphabetic(u)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// " .TXT " -> "txt"; empty when the result is no extension.
std::string extension_key(std::string_view key) {
  std::string_view s = orv_core::utf8::trim_white_space(key);
  while (s.starts_with('.')) s.remove_prefix(1);
  std::string lower = text::to_lower(s);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < lower.size(); ++chars) {
    // Refuses the whole key at the 17th character instead of cutting it. A dot inside is no letter
    // either, so "tar.gz" gives an empty key.
    if (chars == kMaxExtChars || !is_letter_or_digit(text::decode_next(lower, i))) return {};
  }
  return lower;
}

Json editors_by_ext(const Json* v) {
  Json out = Json::object();
  if (!v || !v->is_object()) return out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    std::string key = extension_key(it.key());
    std::string program = program_path(&it.value());
    // Once 64 entries are held the rest is skipped. Below that, ".TXT" and "txt" both become
    // "txt", and the one visited later wins.
    if (key.empty() || program.empty() || out.size() >= kMaxEditorsByExt) continue;
    out[key] = std::move(program);
  }
  return out;
}

// Trimmed, without control characters, at most 80 characters; trimmed again
// after the cut so that one pass gives the form every later pass keeps.
std::string editor_name(std::string_view raw) {
  std::string kept;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t start = i;
    // Copies the bytes decode_next has passed over, so characters are dropped whole and the kept
    // ones are not encoded again.
    if (!text::is_control(text::decode_next(raw, i))) kept.append(raw.substr(start, i - start));
  }
  const std::string_view trimmed = jsx::js_trim(kept);
  // Ends as the byte offset after at most 80 characters, so the cut cannot fall inside one.
  std::size_t end = 0;
  for (std::size_t chars = 0; end < trimmed.size() && chars < kEditorNameChars; ++chars) {
    text::decode_next(trimmed, end);
  }
  return std::string(jsx::js_trim(trimmed.substr(0, end)));
}

std::vector<EditorProgram> editor_programs(const Json* v) {
  std::vector<EditorProgram> out;
  if (!v || !v->is_array()) return out;
  for (const auto& item : *v) {
    if (!item.is_object()) continue;
    std::string path = program_path(field(item, "path"));
    if (path.empty() || out.size() >= kMaxEditorPrograms) continue;
    // The first entry with a path wins; later ones are dropped even if their name differs. Paths
    // are compared byte by byte.
    if (std::ranges::any_of(out, [&](const EditorProgram& p) { return p.path == path; })) continue;
    const std::string* raw_name = record::text_member(item, "name");
    std::string name = editor_name(raw_name ? std::string_view(*raw_name) : "");
    // A nameless program is shown by its path, cut like any other name.
    if (name.empty()) name = editor_name(path);
    // Reached when the path consists only of characters that editor_name removes; with the raw
    // path as the name, no program is left nameless.
    if (name.empty()) name = path;
    out.push_back(EditorProgram{std::move(name), std::move(path)});
  }
  return out;
}

std::uint64_t compare_hash_max_bytes(const Json* v) {
  constexpr std::uint64_t kDefault = 104857600;
  if (auto n = record::integer_form(v)) {
    // The limit itself is accepted, and anything above gives the default rather than the limit.
    return *n <= static_cast<std::uint64_t>(kMaxCompareHashBytes) ? *n : kDefault;
  }
  const auto w = record::whole(v);
  if (!w || *w < 0 || *w > kMaxCompareHashBytes) return kDefault;
  // The cast is exact, since the value is whole and lies between 0 and 2^40 here.
  return static_cast<std::uint64_t>(*w);
}

}  // namespace

AppSettings sanitize_settings(const Json& document, orv_core::Platform platform) {
  // A document that is no object is treated like {}, so the function has no failure result and
  // gives the defaults instead.
  const Json& in = read::object_or_empty(&document);
  AppSettings out;
  out.font_size = font_size(field(in, "fontSize"));
  out.font_family = font_family(field(in, "fontFamily"));
  out.theme_id = theme_id(field(in, "themeId"));
  out.logging = sanitize_logging(field(in, "logging"));
  out.recording = sanitize_recording(field(in, "recording"));
  out.syslog = sanitize_syslog(field(in, "syslog"));
  out.transfer_conflict_default =
      read::word_or(in, "transferConflictDefault",
                    {"ask", "skip", "newer", "rename", "backup", "overwrite", "different"}, "ask");
  out.transfer_backup_pattern = backup_pattern(field(in, "transferBackupPattern"));
  out.transfer_editor = program_path(field(in, "transferEditor"));
  out.transfer_editor_by_ext = editors_by_ext(field(in, "transferEditorByExt"));
  out.transfer_editor_no_ext = program_path(field(in, "transferEditorNoExt"));
  out.editor_programs = editor_programs(field(in, "editorPrograms"));
  out.updates = sanitize_updates(field(in, "updates"));
  out.ui = sanitize_ui(field(in, "ui"));
  // Terminal settings are the one section whose cleaning depends on the platform.
  out.terminal = terminal::sanitize_terminal(field(in, "terminal"), platform);
  out.vault = sanitize_vault(field(in, "vault"));
  out.session = sanitize_session(field(in, "session"));
  out.compare_hash_max_bytes = compare_hash_max_bytes(field(in, "compareHashMaxBytes"));
  out.monitor = sanitize_monitor(field(in, "monitor"));
  out.auth = sanitize_auth(field(in, "auth"));
  out.serial = serial::sanitize_serial_defaults(field(in, "serial"));
  out.ai = ai::sanitize_ai(field(in, "ai"));
  out.guard = guard::sanitize_guard(field(in, "guard"));
  out.extras = extras(in, kTopKeys);
  return out;
}

AppSettings default_settings(orv_core::Platform platform) {
  AppSettings out = sanitize_settings(Json::object(), platform);
  // Set after the cleaning, so it holds whatever language sanitize_ui chose for the empty
  // document.
  out.ui.language = "system";
  return out;
}

}  // namespace orv_store::settings
