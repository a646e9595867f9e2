// Terminal settings: the record behind the settings' "terminal" section, the
// field table that cleans it, the layering of a server's overrides and the
// policy's locks over it, and the cleaning of a server's "terminal" object.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_core/platform.hpp"

namespace orv_store::terminal {

using orv_core::Json;

// ---- The record ---------------------------------------------------------------

// A font weight: a number (written as a JSON integer) or a name (a string).
using FontWeight = std::variant<std::uint32_t, std::string>;

// The 61 terminal fields in their fixed key order, then the keys of a read
// section that are none of them. The initialisers are the defaults of every
// platform but Linux (see default_terminal_settings).
struct TerminalSettings {
  FontWeight font_weight = std::string("normal");        // fontWeight
  FontWeight font_weight_bold = std::string("bold");     // fontWeightBold
  double letter_spacing = 0;                             // letterSpacing
  std::optional<double> line_height;                     // lineHeight; none: the theme's
  bool use_theme_font = true;                            // useThemeFont
  std::optional<std::uint32_t> font_size;                // fontSize; none: the app's size
  std::string cursor_style = "block";                    // cursorStyle
  bool cursor_blink = true;                              // cursorBlink
  std::string cursor_inactive_style = "outline";         // cursorInactiveStyle
  bool unicode11 = true;                                 // unicode11
  bool themed256 = true;                                 // themed256
  std::uint32_t scrollback = 10000;                      // scrollback
  std::string copy_keys = "smart";                       // copyKeys
  bool copy_on_select = false;                           // copyOnSelect
  std::string right_click = "menu";                      // rightClick
  std::string paste_confirm = "prod";                    // pasteConfirm
  std::uint32_t paste_large_bytes = 5120;                // pasteLargeBytes
  bool paste_normalize_newlines = true;                  // pasteNormalizeNewlines
  bool paste_trim = false;                               // pasteTrim
  std::string links = "ctrlClick";                       // links
  std::string term_type = "xterm-256color";              // termType
  std::string encoding = "utf-8";                        // encoding
  std::uint32_t keepalive_sec = 30;                      // keepaliveSec
  std::uint32_t keepalive_count_max = 3;                 // keepaliveCountMax
  std::uint32_t connect_timeout_sec = 20;                // connectTimeoutSec
  bool duplicate_keeps_cwd = true;                       // duplicateKeepsCwd
  std::string ctrl_w = "shell";                          // ctrlW
  std::string duplicate_mode = "new";                    // duplicateMode
  bool show_disconnect_hint = true;                      // showDisconnectHint
  bool disconnect_keys = true;                           // disconnectKeys
  std::string splash = "full";                           // splash
  bool splash_os = true;                                 // splashOs
  bool splash_host_key = true;                           // splashHostKey
  bool splash_recording = true;                          // splashRecording
  std::string splash_logo = "app";                       // splashLogo
  bool splash_probe = true;                              // splashProbe
  std::string renderer = "auto";                         // renderer
  double minimum_contrast_ratio = 1;                     // minimumContrastRatio
  bool draw_bold_bright = true;                          // drawBoldBright
  bool scroll_on_input = true;                           // scrollOnInput
  double wheel_sensitivity = 1;                          // wheelSensitivity
  std::string fast_scroll_modifier = "alt";              // fastScrollModifier
  std::string middle_click_paste = "off";                // middleClickPaste
  std::string word_separators = " ()[]{}',\"`";          // wordSeparators
  bool alt_click = true;                                 // altClick
  std::string osc52 = "off";                             // osc52
  std::string backspace_key = "del";                     // backspaceKey
  std::string delete_key = "vt";                         // deleteKey
  bool alt_is_meta = true;                               // altIsMeta
  std::string bell = "flash";                            // bell
  bool bell_notify = true;                               // bellNotify
  bool notify = true;                                    // notify
  bool notify_os = true;                                 // notifyOs
  bool notify_show_text = false;                         // notifyShowText
  std::uint32_t notify_long_sec = 30;                    // notifyLongSec
  std::uint32_t auto_reconnect_sec = 0;                  // autoReconnectSec
  std::uint32_t auto_reconnect_max = 3;                  // autoReconnectMax
  bool text_log = false;                                 // textLog
  std::string text_log_dir;                              // textLogDir; empty: the default
  std::string text_log_pattern = "%name_%Y%m%d_%H%M%S";  // textLogPattern
  bool text_log_timestamps = true;                       // textLogTimestamps
  Json unknown = Json::object();                         // other keys, in the order they were read

  // Typed reading of an object: every known key must hold its field's JSON
  // type, missing keys take their absent-key values, and a missing required
  // key fails. The error is a short English text.
  static std::expected<TerminalSettings, std::string> from_json(const Json& value);

  // The 61 keys in order, each always present, then the unknown keys.
  Json to_json() const;

  // The record with the server's values of the 20 override keys laid over it;
  // the record unchanged when any of them does not read.
  TerminalSettings with_overrides(const Json* overrides) const;

  // The record with each locked key that it holds (known or unknown) replaced;
  // the record unchanged when the result does not read.
  TerminalSettings with_policy_locks(const Json* locks) const;

  // All 61 fields equal, and the same unknown keys with equal values in any
  // order (1 and 1.0 differ).
  friend bool operator==(const TerminalSettings& a, const TerminalSettings& b);
};

// The defaults; Linux copies with Shift and pastes the primary selection on a
// middle click.
TerminalSettings default_terminal_settings(orv_core::Platform platform);

// ---- Field table and sanitiser ----------------------------------------------------

// A cleaning rule: the value found under a key (nullptr when missing) to the
// cleaned value, or nothing when it is not usable.
using Clean = std::optional<Json> (*)(const Json* value);

struct Field {
  std::string_view key;
  Clean clean;
};

// One row per record field, in record order.
extern const std::array<Field, 61> FIELDS;

// The row of `key`, or nullptr.
const Field* find_field(std::string_view key);

// Any value to a complete record: unusable values keep the platform's
// defaults, keys that are no terminal field are kept untouched at the end.
TerminalSettings sanitize_terminal(const Json* value, orv_core::Platform platform);

// The named rules of the table.
std::optional<Json> boolean(const Json* value);
std::optional<Json> weight(const Json* value);          // 100..900 by 100, "normal", "bold"
std::optional<Json> letter_spacing(const Json* value);  // -5..10, kept as given
std::optional<Json> line_height(const Json* value);     // 1..2, 2 decimals; null kept
std::optional<Json> font_size(const Json* value);       // whole 8..32; null kept
std::optional<Json> term_type(const Json* value);       // trimmed terminal type name
std::optional<Json> encoding(const Json* value);        // see valid_encoding
std::optional<Json> splash_logo(const Json* value);     // "os" becomes "osBadge"

// The trimmed, lower-cased WHATWG encoding label, except those of the
// replacement encoding and of x-user-defined.
std::optional<std::string> valid_encoding(const Json* value);

// ---- Per-server overrides ---------------------------------------------------------

// The keys a server may override, in the order they are laid over the global
// section and written into a cleaned overrides object.
inline constexpr std::array<std::string_view, 20> kOverrideKeys{
    "scrollback",       "pasteConfirm",      "termType",          "encoding",
    "keepaliveSec",     "keepaliveCountMax", "connectTimeoutSec", "splash",
    "splashOs",         "splashHostKey",     "splashRecording",   "splashLogo",
    "splashProbe",      "backspaceKey",      "deleteKey",         "bell",
    "autoReconnectSec", "autoReconnectMax",  "textLog",           "fontSize"};

// The override keys with cleaned values followed by the startup members, in
// fixed order, or nothing when the value is no object or nothing survives.
std::optional<Json> sanitize_terminal_overrides(const Json* value);

// Startup environment: {"name", "value"} objects, first occurrence of a name
// winning, at most 32; nothing when none is accepted.
std::optional<Json> sanitize_env(const Json* value);

// Trimmed non-empty commands without NUL, LF or CR, at most 20.
std::optional<std::vector<std::string>> sanitize_startup_commands(const Json* value);

// The trimmed start folder, when usable.
std::optional<std::string> sanitize_start_dir(const Json* value);

}  // namespace orv_store::terminal
