/*
 * Turns loosely typed JSON terminal settings into values that are fit to store. A cleaner takes a
 * pointer to one value, which may be null, and returns either the JSON to keep or nullopt to
 * refuse it. FIELDS pairs each known key with its cleaner, and find_field looks a key up there.
 * sanitize_terminal starts from the platform defaults, lays the accepted values over them, carries
 * unknown keys along and reads the result back through TerminalSettings::from_json. The cleaners
 * must therefore return JSON types that from_json takes for the same key.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "orv_store/jsx.hpp"
#include "orv_store/terminal.hpp"
#include "record.hpp"
#include "terminal_rules.hpp"
#include "orv_store/text.hpp"

namespace orv_store::terminal {

namespace rules {

std::optional<Json> whole_in(const Json* v, double lo, double hi) {
  if (!v) return std::nullopt;
  double d = 0;
  if (v->is_number()) {
    d = jsx::to_number(v);
  } else if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    // StringToNumber reads blank text as 0, which would pass as a real setting wherever lo is 0,
    // so blank text is refused first.
    if (jsx::js_trim(s).empty()) return std::nullopt;
    // Text that is not a number comes back as NaN and is caught by the isfinite test below.
    d = jsx::string_to_number(s);
  } else {
    return std::nullopt;
  }
  // The lower bound applies to the value itself, the upper one to the rounded
  // value (200000.4 still counts as 200000, 7.9 is below 8).
  if (!std::isfinite(d) || d < lo) return std::nullopt;
  // With hi = 20, 20.4 becomes floor(20.9) = 20 and is kept, while 20.5 becomes 21 and is refused.
  // With lo = 0, -0.4 is already out, although it would round to 0.
  const double rounded = std::floor(d + 0.5);
  if (rounded > hi) return std::nullopt;
  return record::whole_number_json(rounded);
}

}  // namespace rules

namespace {

// The bounds are template arguments so that each pair, such as whole<1, 20>, yields a function of
// the one-argument shape that the field table needs.
template <int Lo, int Hi>
std::optional<Json> whole(const Json* v) {
  return rules::whole_in(v, Lo, Hi);
}

// A number within [lo, hi], rounded half up to `scale` (10: one decimal).
std::optional<Json> decimal_in(const Json* v, double lo, double hi, double scale) {
  // Unlike whole_in, this refuses numbers written as text.
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < lo || d > hi) return std::nullopt;
  // At scale 10, 4.56 becomes floor(46.1) / 10 = 4.6. The range is tested before rounding, which
  // works because the bounds in use are themselves multiples of 1/scale, so rounding cannot carry
  // a value past them.
  return Json(std::floor(d * scale + 0.5) / scale);
}

std::optional<Json> minimum_contrast_ratio(const Json* v) { return decimal_in(v, 1, 21, 10); }
std::optional<Json> wheel_sensitivity(const Json* v) { return decimal_in(v, 0.1, 10, 10); }

// Exactly one of the words: no trimming, no case folding.
template <const auto& Words>
std::optional<Json> word(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  // A linear search, so the word lists below need no particular order.
  if (std::find(Words.begin(), Words.end(), s) == Words.end()) return std::nullopt;
  return *v;
}

// These arrays are bound by reference as template arguments of word, which requires static
// storage; moving one into a function as an ordinary local would not compile.
constexpr std::array<std::string_view, 3> kCursorStyles{"bar", "underline", "block"};
constexpr std::array<std::string_view, 5> kInactiveStyles{"bar", "none", "block", "outline",
                                                          "underline"};
constexpr std::array<std::string_view, 2> kCopyKeys{"smart", "shift"};
constexpr std::array<std::string_view, 3> kRightClick{"copyOrPaste", "paste", "menu"};
constexpr std::array<std::string_view, 3> kPasteConfirm{"off", "prod", "always"};
constexpr std::array<std::string_view, 3> kLinks{"off", "click", "ctrlClick"};
constexpr std::array<std::string_view, 2> kCtrlW{"closeTab", "shell"};
constexpr std::array<std::string_view, 2> kDuplicateMode{"shared", "new"};
constexpr std::array<std::string_view, 3> kSplash{"off", "oneLine", "full"};
constexpr std::array<std::string_view, 2> kRenderer{"dom", "auto"};
constexpr std::array<std::string_view, 4> kFastScroll{"shift", "ctrl", "none", "alt"};
constexpr std::array<std::string_view, 3> kMiddleClick{"clipboard", "primary", "off"};
constexpr std::array<std::string_view, 3> kOsc52{"allow", "off", "ask"};
constexpr std::array<std::string_view, 2> kBackspace{"ctrlH", "del"};
constexpr std::array<std::string_view, 2> kDelete{"del", "vt"};
constexpr std::array<std::string_view, 3> kBell{"flash", "sound", "none"};

// A text of at most `max_units` UTF-16 units without NUL.
std::optional<Json> text_within(const Json* v, std::size_t max_units) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  // The length is in UTF-16 units, not bytes: an emoji outside the basic plane takes four bytes of
  // UTF-8 but counts as two units, so 32 of them fill a limit of 64.
  if (text::has_nul(s) || jsx::utf16_len(s) > max_units) return std::nullopt;
  return *v;
}

// Empty text passes here and for the log directory, since text_within sets no minimum length.
std::optional<Json> word_separators(const Json* v) { return text_within(v, 64); }
std::optional<Json> text_log_dir(const Json* v) { return text_within(v, 1024); }

std::optional<Json> text_log_pattern(const Json* v) {
  auto t = text_within(v, 200);
  // Trimming serves only the blank test. An accepted pattern is returned with its outer spaces
  // intact.
  if (!t || jsx::js_trim(t->get_ref<const std::string&>()).empty()) return std::nullopt;
  return t;
}

// Plain range tests keep the result independent of the locale, and the bytes of non-ASCII UTF-8
// characters fail them.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The labels of the WHATWG Encoding Standard, less those of the replacement
// encoding and of x-user-defined. Sorted for binary search.
constexpr std::array<std::string_view, 221> kEncodingLabels{
    "866",
    "ansi_x3.4-1968",
    "arabic",
    "ascii",
    "asmo-708",
    "big5",
    "big5-hkscs",
    "chinese",
    "cn-big5",
    "cp1250",
    "cp1251",
    "cp1252",
    "cp1253",
    "cp1254",
    "cp1255",
    "cp1256",
    "cp1257",
    "cp1258",
    "cp819",
    "cp866",
    "csbig5",
    "cseuckr",
    "cseucpkdfmtjapanese",
    "csgb2312",
    "csibm866",
    "csiso2022jp",
    "csiso58gb231280",
    "csiso88596e",
    "csiso88596i",
    "csiso88598e",
    "csiso88598i",
    "csisolatin1",
    "csisolatin2",
    "csisolatin3",
    "csisolatin4",
    "csisolatin5",
    "csisolatin6",
    "csisolatin9",
    "csisolatinarabic",
    "csisolatincyrillic",
    "csisolatingreek",
    "csisolatinhebrew",
    "cskoi8r",
    "csksc56011987",
    "csmacintosh",
    "csshiftjis",
    "csunicode",
    "cyrillic",
    "dos-874",
    "ecma-114",
    "ecma-118",
    "elot_928",
    "euc-jp",
    "euc-kr",
    "gb18030",
    "gb2312",
    "gb_2312",
    "gb_2312-80",
    "gbk",
    "greek",
    "greek8",
    "hebrew",
    "ibm819",
    "ibm866",
    "iso-10646-ucs-2",
    "iso-2022-jp",
    "iso-8859-1",
    "iso-8859-10",
    "iso-8859-11",
    "iso-8859-13",
    "iso-8859-14",
    "iso-8859-15",
    "iso-8859-16",
    "iso-8859-2",
    "iso-8859-3",
    "iso-8859-4",
    "iso-8859-5",
    "iso-8859-6",
    "iso-8859-6-e",
    "iso-8859-6-i",
    "iso-8859-7",
    "iso-8859-8",
    "iso-8859-8-e",
    "iso-8859-8-i",
    "iso-8859-9",
    "iso-ir-100",
    "iso-ir-101",
    "iso-ir-109",
    "iso-ir-110",
    "iso-ir-126",
    "iso-ir-127",
    "iso-ir-138",
    "iso-ir-144",
    "iso-ir-148",
    "iso-ir-149",
    "iso-ir-157",
    "iso-ir-58",
    "iso8859-1",
    "iso8859-10",
    "iso8859-11",
    "iso8859-13",
    "iso8859-14",
    "iso8859-15",
    "iso8859-2",
    "iso8859-3",
    "iso8859-4",
    "iso8859-5",
    "iso8859-6",
    "iso8859-7",
    "iso8859-8",
    "iso8859-9",
    "iso88591",
    "iso885910",
    "iso885911",
    "iso885913",
    "iso885914",
    "iso885915",
    "iso88592",
    "iso88593",
    "iso88594",
    "iso88595",
    "iso88596",
    "iso88597",
    "iso88598",
    "iso88599",
    "iso_8859-1",
    "iso_8859-15",
    "iso_8859-1:1987",
    "iso_8859-2",
    "iso_8859-2:1987",
    "iso_8859-3",
    "iso_8859-3:1988",
    "iso_8859-4",
    "iso_8859-4:1988",
    "iso_8859-5",
    "iso_8859-5:1988",
    "iso_8859-6",
    "iso_8859-6:1987",
    "iso_8859-7",
    "iso_8859-7:1987",
    "iso_8859-8",
    "iso_8859-8:1988",
    "iso_8859-9",
    "iso_8859-9:1989",
    "koi",
    "koi8",
    "koi8-r",
    "koi8-ru",
    "koi8-u",
    "koi8_r",
    "korean",
    "ks_c_5601-1987",
    "ks_c_5601-1989",
    "ksc5601",
    "ksc_5601",
    "l1",
    "l2",
    "l3",
    "l4",
    "l5",
    "l6",
    "l9",
    "latin1",
    "latin2",
    "latin3",
    "latin4",
    "latin5",
    "latin6",
    "logical",
    "mac",
    "macintosh",
    "ms932",
    "ms_kanji",
    "shift-jis",
    "shift_jis",
    "sjis",
    "sun_eu_greek",
    "tis-620",
    "ucs-2",
    "unicode",
    "unicode-1-1-utf-8",
    "unicode11utf8",
    "unicode20utf8",
    "unicodefeff",
    "unicodefffe",
    "us-ascii",
    "utf-16",
    "utf-16be",
    "utf-16le",
    "utf-8",
    "utf8",
    "visual",
    "windows-1250",
    "windows-1251",
    "windows-1252",
    "windows-1253",
    "windows-1254",
    "windows-1255",
    "windows-1256",
    "windows-1257",
    "windows-1258",
    "windows-31j",
    "windows-874",
    "windows-949",
    "x-cp1250",
    "x-cp1251",
    "x-cp1252",
    "x-cp1253",
    "x-cp1254",
    "x-cp1255",
    "x-cp1256",
    "x-cp1257",
    "x-cp1258",
    "x-euc-jp",
    "x-gbk",
    "x-mac-cyrillic",
    "x-mac-roman",
    "x-mac-ukrainian",
    "x-sjis",
    "x-unicode20utf8",
    "x-x-big5",
};

}  // namespace

std::optional<Json> boolean(const Json* v) {
  // Nothing is coerced: 0, 1 and "true" are refused.
  if (!v || !v->is_boolean()) return std::nullopt;
  return *v;
}

std::optional<Json> weight(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    // Only these two words are taken as text; a numeric text such as "700" is refused.
    if (s == "normal" || s == "bold") return *v;
    return std::nullopt;
  }
  if (!v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  // 450 fails because its remainder is 50. NaN slips past both comparisons, but its remainder is
  // NaN, which is unequal to 0, so it is refused here too.
  if (d < 100 || d > 900 || std::fmod(d, 100) != 0) return std::nullopt;
  // 700.0 has to be stored as the integer 700, because from_json reads a numeric weight through
  // as_u32, which takes no floating-point values.
  return record::whole_number_json(d);
}

std::optional<Json> letter_spacing(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < -5 || d > 10) return std::nullopt;
  // The number is kept exactly as given, without the rounding that the other decimal fields get.
  return *v;
}

std::optional<Json> line_height(const Json* v) {
  // A JSON null is a valid value that clears the setting, and it differs from a null pointer,
  // which falls through to decimal_in and is refused.
  if (v && v->is_null()) return Json();
  // Two decimals are kept: 1.234 becomes floor(123.9) / 100 = 1.23.
  return decimal_in(v, 1, 2, 100);
}

std::optional<Json> font_size(const Json* v) {
  // Null clears the size, as in line_height. Otherwise whole_in also accepts text, so "14" is
  // stored as 14.
  if (v && v->is_null()) return Json();
  return rules::whole_in(v, 8, 32);
}

std::optional<Json> term_type(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = jsx::js_trim(v->get_ref<const std::string&>());
  // The first character must be a letter or digit, so a name such as "-xterm" is refused. size()
  // counts bytes, which equals characters here because the loop below admits only ASCII.
  if (t.empty() || t.size() > 64 || !ascii_alnum(t.front())) return std::nullopt;
  for (char c : t) {
    if (!ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return std::nullopt;
  }
  // The trimmed text is stored, so " xterm-256color " becomes "xterm-256color".
  return Json(std::string(t));
}

// Returns the label trimmed and in lower case, not the name of the encoding it stands for: "
// Latin1 " gives "latin1". Callers can compare results as plain text, but two labels of one
// encoding stay different.
std::optional<std::string> valid_encoding(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string label = text::to_lower(jsx::js_trim(v->get_ref<const std::string&>()));
  if (label.empty() || jsx::utf16_len(label) > 40) return std::nullopt;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                    c == '_' || c == ':';
    if (!ok) return std::nullopt;
  }
  // The search needs kEncodingLabels in byte order, where "iso-8859-10" comes before "iso-8859-2".
  // A label inserted out of order may not be found and can hide others. The declared array size
  // must match as well, since too few entries would leave empty views at the end and break the
  // order.
  if (!std::binary_search(kEncodingLabels.begin(), kEncodingLabels.end(), label)) {
    return std::nullopt;
  }
  return label;
}

std::optional<Json> encoding(const Json* v) {
  auto label = valid_encoding(v);
  if (!label) return std::nullopt;
  return Json(std::move(*label));
}

std::optional<Json> splash_logo(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  // "os" is accepted as another spelling and stored as "osBadge", so later code meets only one
  // form. Cleaning a result again leaves it unchanged.
  if (s == "os") return Json("osBadge");
  if (s == "app" || s == "none" || s == "osBadge") return *v;
  return std::nullopt;
}

// The keys must agree with those of slots() in terminal_settings.cpp. A key listed only there
// would be copied uncleaned by sanitize_terminal, and a value of the wrong type would then fail
// the whole read. A key listed only here would end up among the unknown ones. Adding an entry also
// means raising the array size.
const std::array<Field, 61> FIELDS{{
    {"fontWeight", weight},
    {"fontWeightBold", weight},
    {"letterSpacing", letter_spacing},
    {"lineHeight", line_height},
    {"useThemeFont", boolean},
    {"fontSize", font_size},
    {"cursorStyle", word<kCursorStyles>},
    {"cursorBlink", boolean},
    {"cursorInactiveStyle", word<kInactiveStyles>},
    {"unicode11", boolean},
    {"themed256", boolean},
    {"scrollback", whole<1000, 200000>},
    {"copyKeys", word<kCopyKeys>},
    {"copyOnSelect", boolean},
    {"rightClick", word<kRightClick>},
    {"pasteConfirm", word<kPasteConfirm>},
    {"pasteLargeBytes", whole<0, 10485760>},
    {"pasteNormalizeNewlines", boolean},
    {"pasteTrim", boolean},
    {"links", word<kLinks>},
    {"termType", term_type},
    {"encoding", encoding},
    {"keepaliveSec", whole<0, 3600>},
    {"keepaliveCountMax", whole<1, 100>},
    {"connectTimeoutSec", whole<1, 300>},
    {"duplicateKeepsCwd", boolean},
    {"ctrlW", word<kCtrlW>},
    {"duplicateMode", word<kDuplicateMode>},
    {"showDisconnectHint", boolean},
    {"disconnectKeys", boolean},
    {"splash", word<kSplash>},
    {"splashOs", boolean},
    {"splashHostKey", boolean},
    {"splashRecording", boolean},
    {"splashLogo", splash_logo},
    {"splashProbe", boolean},
    {"renderer", word<kRenderer>},
    {"minimumContrastRatio", minimum_contrast_ratio},
    {"drawBoldBright", boolean},
    {"scrollOnInput", boolean},
    {"wheelSensitivity", wheel_sensitivity},
    {"fastScrollModifier", word<kFastScroll>},
    {"middleClickPaste", word<kMiddleClick>},
    {"wordSeparators", word_separators},
    {"altClick", boolean},
    {"osc52", word<kOsc52>},
    {"backspaceKey", word<kBackspace>},
    {"deleteKey", word<kDelete>},
    {"altIsMeta", boolean},
    {"bell", word<kBell>},
    {"bellNotify", boolean},
    {"notify", boolean},
    {"notifyOs", boolean},
    {"notifyShowText", boolean},
    {"notifyLongSec", whole<0, 3600>},
    {"autoReconnectSec", whole<0, 300>},
    {"autoReconnectMax", whole<1, 20>},
    {"textLog", boolean},
    {"textLogDir", text_log_dir},
    {"textLogPattern", text_log_pattern},
    {"textLogTimestamps", boolean},
}};

// Matches the key exactly, including case. The pointer refers to the static table, so callers must
// not free it, and nullptr means the key is not a known field.
const Field* find_field(std::string_view key) {
  for (const Field& f : FIELDS) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

TerminalSettings sanitize_terminal(const Json* value, orv_core::Platform platform) {
  const TerminalSettings defaults = default_terminal_settings(platform);
  // Starting from a full set of defaults means that a missing or refused value simply leaves its
  // default in place.
  Json obj = defaults.to_json();
  static const Json kEmpty = Json::object();
  // Both branches are lvalues of the same type, so input refers to the caller's object or to
  // kEmpty without copying. Input that is not an object is treated as an empty one.
  const Json& input = value && value->is_object() ? *value : kEmpty;
  orv_core::json::ObjectWriter members(obj);
  for (const Field& f : FIELDS) {
    // Only nullopt keeps the default; a JSON null from line_height or font_size counts as a result
    // and is written. For {"bell": "loud", "scrollback": "5000"}, bell keeps its default and
    // scrollback becomes 5000.
    if (auto cleaned = f.clean(record::member(input, f.key))) members[std::string(f.key)] = *cleaned;
  }
  // Unknown keys pass through unchanged, and from_json then gathers them in the unknown member, so
  // saving the settings again does not lose them.
  for (const auto& [key, v] : input.items()) {
    if (!find_field(key)) members[key] = v;
  }
  // Every known key now holds a value of its field's type.
  auto read = TerminalSettings::from_json(obj);
  return read ? std::move(*read) : defaults;
}

}  // namespace orv_store::terminal
