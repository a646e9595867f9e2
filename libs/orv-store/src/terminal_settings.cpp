/*
 * Converts TerminalSettings to and from JSON, driven by one table. slots() ties a JSON key to a
 * member pointer and, for keys that may be missing, to a function that makes the substitute value.
 * from_json stores values through assign, to_json reads them through value_of, and equality walks
 * the same table. Keys outside the table are held in the unknown member and written out again.
 * with_overrides and with_policy_locks edit the JSON form and read it back, returning the original
 * settings if that read fails.
 */
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/terminal.hpp"

namespace orv_store::terminal {
namespace {

using S = TerminalSettings;
using Member = std::variant<bool S::*, std::uint32_t S::*, double S::*, std::optional<double> S::*,
                            std::optional<std::uint32_t> S::*, std::string S::*, FontWeight S::*>;

// Values that a reader puts in when a key is missing.
std::string default_ctrl_w() { return "shell"; }
std::string default_duplicate_mode() { return "new"; }
std::string default_splash() { return "full"; }
std::string default_splash_logo() { return "app"; }
std::string default_renderer() { return "auto"; }
std::string default_fast_scroll() { return "alt"; }
// Shared by middleClickPaste and osc52, so a change here moves both.
std::string default_off() { return "off"; }
std::string default_word_separators() { return " ()[]{}',\"`"; }
std::string default_del() { return "del"; }
std::string default_vt() { return "vt"; }
std::string default_flash() { return "flash"; }
std::string default_text_log_pattern() { return "%name_%Y%m%d_%H%M%S"; }

// One row of the table. The alternative held by the member variant fixes the field's C++ type, and
// with it the JSON types that assign accepts.
struct Slot {
  std::string_view key;
  Member member;
  Json (*absent)();  // nullptr: the key is required
};

Json null_value() { return Json(); }
Json yes() { return Json(true); }
Json no() { return Json(false); }
Json one() { return Json(1.0); }
// An integer rather than 30.0, since these substitutes pass through assign and as_u32 refuses
// floating-point numbers.
Json thirty() { return Json(30U); }
Json zero() { return Json(0U); }
Json three() { return Json(3U); }
Json empty_text() { return Json(std::string()); }
// Wraps a text function in the signature that Slot::absent expects. A function can be a template
// argument where a string literal cannot, which is why the texts above are functions.
template <std::string (*F)()>
Json text() {
  return Json(F());
}

// Built on the first call and shared afterwards, so references into it stay valid. Row order
// decides the order in which to_json writes the fields and which missing key from_json reports
// first. A new field needs its row here to be read, written and compared.
const std::vector<Slot>& slots() {
  static const std::vector<Slot> table{
      {"fontWeight", &S::font_weight, nullptr},
      {"fontWeightBold", &S::font_weight_bold, nullptr},
      {"letterSpacing", &S::letter_spacing, nullptr},
      {"lineHeight", &S::line_height, null_value},
      {"useThemeFont", &S::use_theme_font, yes},
      {"fontSize", &S::font_size, null_value},
      {"cursorStyle", &S::cursor_style, nullptr},
      {"cursorBlink", &S::cursor_blink, nullptr},
      {"cursorInactiveStyle", &S::cursor_inactive_style, nullptr},
      {"unicode11", &S::unicode11, nullptr},
      {"themed256", &S::themed256, nullptr},
      {"scrollback", &S::scrollback, nullptr},
      {"copyKeys", &S::copy_keys, nullptr},
      {"copyOnSelect", &S::copy_on_select, nullptr},
      {"rightClick", &S::right_click, nullptr},
      {"pasteConfirm", &S::paste_confirm, nullptr},
      {"pasteLargeBytes", &S::paste_large_bytes, nullptr},
      {"pasteNormalizeNewlines", &S::paste_normalize_newlines, nullptr},
      {"pasteTrim", &S::paste_trim, nullptr},
      {"links", &S::links, nullptr},
      {"termType", &S::term_type, nullptr},
      {"encoding", &S::encoding, nullptr},
      {"keepaliveSec", &S::keepalive_sec, nullptr},
      {"keepaliveCountMax", &S::keepalive_count_max, nullptr},
      {"connectTimeoutSec", &S::connect_timeout_sec, nullptr},
      {"duplicateKeepsCwd", &S::duplicate_keeps_cwd, yes},
      {"ctrlW", &S::ctrl_w, text<default_ctrl_w>},
      {"duplicateMode", &S::duplicate_mode, text<default_duplicate_mode>},
      {"showDisconnectHint", &S::show_disconnect_hint, yes},
      {"disconnectKeys", &S::disconnect_keys, yes},
      {"splash", &S::splash, text<default_splash>},
      {"splashOs", &S::splash_os, yes},
      {"splashHostKey", &S::splash_host_key, yes},
      {"splashRecording", &S::splash_recording, yes},
      {"splashLogo", &S::splash_logo, text<default_splash_logo>},
      {"splashProbe", &S::splash_probe, yes},
      {"renderer", &S::renderer, text<default_renderer>},
      {"minimumContrastRatio", &S::minimum_contrast_ratio, one},
      {"drawBoldBright", &S::draw_bold_bright, yes},
      {"scrollOnInput", &S::scroll_on_input, yes},
      {"wheelSensitivity", &S::wheel_sensitivity, one},
      {"fastScrollModifier", &S::fast_scroll_modifier, text<default_fast_scroll>},
      {"middleClickPaste", &S::middle_click_paste, text<default_off>},
      {"wordSeparators", &S::word_separators, text<default_word_separators>},
      {"altClick", &S::alt_click, yes},
      {"osc52", &S::osc52, text<default_off>},
      {"backspaceKey", &S::backspace_key, text<default_del>},
      {"deleteKey", &S::delete_key, text<default_vt>},
      {"altIsMeta", &S::alt_is_meta, yes},
      {"bell", &S::bell, text<default_flash>},
      {"bellNotify", &S::bell_notify, yes},
      {"notify", &S::notify, yes},
      {"notifyOs", &S::notify_os, yes},
      {"notifyShowText", &S::notify_show_text, no},
      {"notifyLongSec", &S::notify_long_sec, thirty},
      {"autoReconnectSec", &S::auto_reconnect_sec, zero},
      {"autoReconnectMax", &S::auto_reconnect_max, three},
      {"textLog", &S::text_log, no},
      {"textLogDir", &S::text_log_dir, empty_text},
      {"textLogPattern", &S::text_log_pattern, text<default_text_log_pattern>},
      {"textLogTimestamps", &S::text_log_timestamps, yes},
  };
  return table;
}

std::optional<std::uint32_t> as_u32(const Json& v) {
  // Unsigned values are handled first because is_number_integer is true for them too, and reading
  // a very large one as int64 could turn it negative. Anything above 4294967295 ends as nullopt.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(n);
    }
  }
  return std::nullopt;
}

std::string wrong_type(std::string_view key, std::string_view expected) {
  return fmt::format("invalid type for `{}`: expected {}", key, expected);
}

// Stores `v` into the field, or explains why it does not fit.
std::optional<std::string> assign(S& s, const Slot& slot, const Json& v) {
  // The lambda is compiled once for each alternative of Member, and if constexpr keeps only the
  // branch that fits the field's type. A new type in Member needs its own branch, or it falls into
  // the FontWeight one at the end.
  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        auto& field = s.*member;
        if constexpr (std::is_same_v<T, bool>) {
          if (!v.is_boolean()) return wrong_type(slot.key, "a boolean");
          field = v.get<bool>();
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          auto n = as_u32(v);
          if (!n) return wrong_type(slot.key, "u32");
          field = *n;
        } else if constexpr (std::is_same_v<T, double>) {
          if (!v.is_number()) return wrong_type(slot.key, "f64");
          // A JSON integer is accepted as well, so 1 is stored as 1.0.
          field = v.get<double>();
        } else if constexpr (std::is_same_v<T, std::optional<double>>) {
          // Null empties the optional, whereas the plain types above refuse it.
          if (v.is_null()) {
            field.reset();
          } else {
            if (!v.is_number()) return wrong_type(slot.key, "f64 or null");
            field = v.get<double>();
          }
        } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
          if (v.is_null()) {
            field.reset();
          } else {
            auto n = as_u32(v);
            if (!n) return wrong_type(slot.key, "u32 or null");
            field = *n;
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (!v.is_string()) return wrong_type(slot.key, "a string");
          // Only the type is checked. The lists of allowed words are enforced by the cleaners in
          // terminal_fields.cpp, so text that has not been through them is stored as it is.
          field = v.get<std::string>();
        } else {
          // A weight is either a whole number or text. Fractions, negative numbers and booleans
          // match neither and give the error below.
          if (auto n = as_u32(v)) {
            field = *n;
          } else if (v.is_string()) {
            field = v.get<std::string>();
          } else {
            return std::string("data did not match any variant of untagged enum FontWeight");
          }
        }
        return std::nullopt;
      },
      slot.member);
}

Json value_of(const S& s, const Slot& slot) {
  return std::visit(
      [&](auto member) -> Json {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        const auto& field = s.*member;
        if constexpr (std::is_same_v<T, double>) {
          // JSON has no form for NaN or infinity, so null is written instead.
          return std::isfinite(field) ? Json(field) : Json();
        } else if constexpr (std::is_same_v<T, std::optional<double>>) {
          return field && std::isfinite(*field) ? Json(*field) : Json();
        } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
          return field ? Json(*field) : Json();
        } else if constexpr (std::is_same_v<T, FontWeight>) {
          // FontWeight is itself a variant, so a second visit writes whichever of number or text
          // it holds.
          return std::visit([](const auto& w) { return Json(w); }, field);
        } else {
          return Json(field);
        }
      },
      slot.member);
}

bool field_equal(const S& a, const S& b, const Slot& slot) {
  // Doubles are compared exactly, without tolerance.
  return std::visit([&](auto member) { return a.*member == b.*member; }, slot.member);
}

}  // namespace

// Linux differs in two fields; other platforms keep the values a new TerminalSettings starts with.
// These defaults are separate from the substitutes in slots(): reading JSON without
// middleClickPaste gives "off" on Linux too, not "primary".
TerminalSettings default_terminal_settings(orv_core::Platform platform) {
  TerminalSettings s;
  if (platform == orv_core::Platform::Linux) {
    s.copy_keys = "shift";
    s.middle_click_paste = "primary";
  }
  return s;
}

std::expected<TerminalSettings, std::string> TerminalSettings::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected struct TerminalSettings");
  const auto& table = slots();
  TerminalSettings s;
  orv_core::json::ObjectWriter unknown(s.unknown);
  // Records which rows were seen, so that the second loop can tell a missing key from one whose
  // value equals a default.
  std::vector<bool> filled(table.size(), false);
  for (const auto& [key, v] : value.items()) {
    std::size_t i = 0;
    while (i < table.size() && table[i].key != key) ++i;
    if (i == table.size()) {
      unknown[key] = v;
      continue;
    }
    // One value of the wrong type fails the whole read; no partly filled settings are returned.
    if (auto err = assign(s, table[i], v)) return std::unexpected(std::move(*err));
    filled[i] = true;
  }
  // A key that is present with null is not missing: "bell": null fails in assign above and never
  // gets its substitute "flash".
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (filled[i]) continue;
    if (!table[i].absent) return std::unexpected(fmt::format("missing field `{}`", table[i].key));
    // Substitutes take the same path as input, so one of the wrong type would show up as an error.
    if (auto err = assign(s, table[i], table[i].absent())) return std::unexpected(std::move(*err));
  }
  return s;
}

Json TerminalSettings::to_json() const {
  Json out = Json::object();
  orv_core::json::ObjectWriter members(out);
  for (const auto& slot : slots()) members[std::string(slot.key)] = value_of(*this, slot);
  // from_json puts only keys outside the table into unknown, so after a read this loop adds
  // members without replacing any.
  for (const auto& [key, v] : unknown.items()) members[key] = v;
  return out;
}

TerminalSettings TerminalSettings::with_overrides(const Json* overrides) const {
  if (!overrides || !overrides->is_object()) return *this;
  Json obj = to_json();
  // Keys outside kOverrideKeys are ignored, even when they name a real setting.
  for (std::string_view key : kOverrideKeys) {
    auto it = overrides->find(key);
    // The value is copied as given, with no range or word check, so callers should pass overrides
    // that are already cleaned.
    if (it != overrides->end()) obj[std::string(key)] = *it;
  }
  auto read = from_json(obj);
  // The read succeeds or fails as a whole: if one override has the wrong type, none of them is
  // applied.
  return read ? std::move(*read) : *this;
}

TerminalSettings TerminalSettings::with_policy_locks(const Json* locks) const {
  if (!locks || !locks->is_object() || locks->empty()) return *this;
  Json obj = to_json();
  for (const auto& [key, v] : locks->items()) {
    // A lock replaces a member that already exists and never adds one. Since to_json also writes
    // the unknown keys, those can be locked too.
    auto it = obj.find(key);
    if (it != obj.end()) *it = v;
  }
  auto read = from_json(obj);
  return read ? std::move(*read) : *this;
}

bool operator==(const TerminalSettings& a, const TerminalSettings& b) {
  for (const auto& slot : slots()) {
    if (!field_equal(a, b, slot)) return false;
  }
  // Unknown keys count as well, so settings that differ only in a carried key are unequal.
  return orv_core::json::same(a.unknown, b.unknown);
}

}  // namespace orv_store::terminal
