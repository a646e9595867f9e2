#include "orv_store/terminal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "orv_store/jsx.hpp"
#include "record.hpp"
#include "text.hpp"

namespace orv_store::terminal {
namespace {

using Clean = std::function<std::optional<Json>(const Json*)>;

// Whole number in a range: numbers and numeric texts, rounded half up.
std::optional<Json> whole_in(const Json* v, double lo, double hi) {
  if (!v) return std::nullopt;
  double d = 0;
  if (v->is_number()) {
    d = jsx::to_number(v);
  } else if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (jsx::js_trim(s).empty()) return std::nullopt;
    d = jsx::string_to_number(s);
  } else {
    return std::nullopt;
  }
  // The lower bound applies to the value itself, the upper one to the rounded
  // value (200000.4 still counts as 200000, 7.9 is below 8).
  if (!std::isfinite(d) || d < lo) return std::nullopt;
  const double rounded = std::floor(d + 0.5);
  if (rounded > hi) return std::nullopt;
  return record::whole_number_json(rounded);
}

Clean whole(double lo, double hi) {
  return [lo, hi](const Json* v) { return whole_in(v, lo, hi); };
}

Clean words(std::vector<std::string_view> accepted) {
  return [accepted = std::move(accepted)](const Json* v) -> std::optional<Json> {
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    if (std::find(accepted.begin(), accepted.end(), s) == accepted.end()) return std::nullopt;
    return *v;
  };
}

std::optional<Json> boolean(const Json* v) {
  if (!v || !v->is_boolean()) return std::nullopt;
  return *v;
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::optional<Json> term_type(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = jsx::js_trim(v->get_ref<const std::string&>());
  if (t.empty() || t.size() > 64 || !ascii_alnum(t.front())) return std::nullopt;
  for (char c : t) {
    if (!ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return std::nullopt;
  }
  return Json(std::string(t));
}

// The labels of the WHATWG Encoding Standard, less those of the replacement
// encoding and of x-user-defined. Sorted for binary search.
constexpr std::array<std::string_view, 221> kEncodingLabels{"866",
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
                                                            "x-x-big5"};

std::optional<Json> encoding(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string label = text::to_lower(jsx::js_trim(v->get_ref<const std::string&>()));
  if (label.empty() || jsx::utf16_len(label) > 40) return std::nullopt;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                    c == '_' || c == ':';
    if (!ok) return std::nullopt;
  }
  if (!std::binary_search(kEncodingLabels.begin(), kEncodingLabels.end(), label)) {
    return std::nullopt;
  }
  return Json(label);
}

std::optional<Json> splash_logo(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s == "os") return Json("osBadge");
  if (s == "app" || s == "none" || s == "osBadge") return *v;
  return std::nullopt;
}

struct Row {
  std::string_view key;
  Clean clean;
};

const std::vector<Row>& override_rows() {
  static const std::vector<Row> rows{
      {"scrollback", whole(1000, 200000)},
      {"pasteConfirm", words({"off", "prod", "always"})},
      {"termType", term_type},
      {"encoding", encoding},
      {"keepaliveSec", whole(0, 3600)},
      {"keepaliveCountMax", whole(1, 100)},
      {"connectTimeoutSec", whole(1, 300)},
      {"splash", words({"off", "oneLine", "full"})},
      {"splashOs", boolean},
      {"splashHostKey", boolean},
      {"splashRecording", boolean},
      {"splashLogo", splash_logo},
      {"splashProbe", boolean},
      {"backspaceKey", words({"ctrlH", "del"})},
      {"deleteKey", words({"del", "vt"})},
      {"bell", words({"flash", "sound", "none"})},
      {"autoReconnectSec", whole(0, 300)},
      {"autoReconnectMax", whole(1, 20)},
      {"textLog", boolean},
      {"fontSize", whole(8, 32)},  // null carries no override
  };
  return rows;
}

bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

bool valid_env_name(std::string_view n) {
  if (n.empty() || n.size() > 128) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(n.front())) return false;
  return std::all_of(n.begin(), n.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

std::optional<Json> sanitize_env(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  Json out = Json::array();
  std::vector<std::string> names;
  for (const Json& e : *value) {
    if (out.size() == 32) break;
    const std::string* name = record::text_member(e, "name");
    const std::string* val = record::text_member(e, "value");
    if (!name || !val || !valid_env_name(*name)) continue;
    if (jsx::utf16_len(*val) > 1024 || has_line_break_or_nul(*val)) continue;
    if (std::find(names.begin(), names.end(), *name) != names.end()) continue;
    names.push_back(*name);
    Json entry = Json::object();
    entry["name"] = *name;
    entry["value"] = *val;
    out.push_back(std::move(entry));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> sanitize_startup_commands(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& e : *value) {
    if (out.size() == 20) break;
    if (!e.is_string()) continue;
    const std::string_view t = jsx::js_trim(e.get_ref<const std::string&>());
    if (t.empty() || jsx::utf16_len(t) > 1000 || has_line_break_or_nul(t)) continue;
    out.emplace_back(t);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> sanitize_start_dir(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view t = jsx::js_trim(value->get_ref<const std::string&>());
  if (t.empty() || jsx::utf16_len(t) > 1024) return std::nullopt;
  for (char c : t) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  return std::string(t);
}

std::optional<Json> sanitize_terminal_overrides(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  Json out = Json::object();
  for (const auto& row : override_rows()) {
    auto cleaned = row.clean(record::member(in, row.key));
    if (cleaned && !cleaned->is_null()) out[std::string(row.key)] = std::move(*cleaned);
  }
  if (auto env = sanitize_env(record::member(in, "env"))) out["env"] = std::move(*env);
  if (auto cmds = sanitize_startup_commands(record::member(in, "startupCommands"))) {
    Json list = Json::array();
    for (auto& c : *cmds) list.push_back(std::move(c));
    out["startupCommands"] = std::move(list);
  }
  if (auto delay = whole_in(record::member(in, "startupDelayMs"), 0, 10000)) {
    out["startupDelayMs"] = std::move(*delay);
  }
  if (auto dir = sanitize_start_dir(record::member(in, "startDir"))) out["startDir"] = *dir;
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace orv_store::terminal
