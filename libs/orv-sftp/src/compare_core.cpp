/*
 * Turns loosely typed JSON options into bounded compare settings, and turns compare results back
 * into JSON. On the way in, normalize_options reads numbers through js_number, which passes
 * strings on to string_number for trimming, a grammar check and parsing. A setting that fails its
 * check keeps the default from CompareOptions, so bad input raises no error here. On the way out,
 * the to_json overloads assemble rows from the texts of name_of and the times of time_json. The
 * functions share no mutable state, so they need no particular call order.
 */
#include "orv_sftp/compare/core.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "orv_core/utf8.hpp"

namespace orv_sftp::compare {

namespace {

using orv_core::Json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool is_js_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is [+-]? (D+ (. D*)? | . D+) ([eE] [+-]? D+)? with nothing after.
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // At least one mantissa digit is needed on either side of the point: "5." and ".5" pass, while
  // ".", "+" and "e5" fail.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Decimal position of the first significant digit: > 0 means the literal is
// at least 1 in magnitude. Used only to tell overflow from underflow.
long long magnitude(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // The cap is applied at every digit, so an exponent of any length cannot overflow the
    // multiplication by ten.
    for (const char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // A zero mantissa has no significant digit. Returning here also keeps the exponent from being
  // added to the minimum, which could overflow.
  if (first == std::string_view::npos) return std::numeric_limits<long long>::min();
  const long long position = first < point ? static_cast<long long>(point - first)
                                           : -static_cast<long long>(first - point - 1);
  return position + exponent;
}

// Blank text counts as 0, while text that is not a whole decimal literal gives NaN, so "12px" and
// "0x10" are both NaN. Infinity is accepted in its exact spelling, with an optional sign.
double string_number(std::string_view raw) {
  const std::string_view s = js_trim(raw);
  if (s.empty()) return 0;
  if (s == "Infinity" || s == "+Infinity") return kInf;
  if (s == "-Infinity") return -kInf;
  if (!std::all_of(s.begin(), s.end(), [](char c) {
        return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
      }))
    return kNaN;
  if (!is_decimal_literal(s)) return kNaN;
  const bool negative = s.front() == '-';
  // std::from_chars takes no leading plus, so the sign is cut off here and a minus is applied to
  // the result at the end.
  const std::string_view body = (s.front() == '+' || s.front() == '-') ? s.substr(1) : s;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // On a range error from_chars leaves the value unset and does not say which way it failed.
  // "1e400" has magnitude 401 and becomes infinity; "1e-400" has -399 and becomes 0.
  if (ec == std::errc::result_out_of_range) {
    value = magnitude(body) > 0 ? kInf : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return kNaN;
  }
  return negative ? -value : value;
}

}  // namespace

// The enumerator's number is the index, so the order of this table must follow the order of
// FileKind.
std::string_view name_of(FileKind kind) {
  static constexpr std::array<std::string_view, 4> names{"dir", "file", "link", "other"};
  return names[static_cast<std::size_t>(kind)];
}

// The table is indexed like the one for FileKind. count_statuses relies on the same numbering, so
// a new status needs a text here and a counter there.
std::string_view name_of(Status status) {
  static constexpr std::array<std::string_view, 7> names{
      "same", "leftOnly", "rightOnly", "different", "typeMismatch", "contentDiffers", "unverified"};
  return names[static_cast<std::size_t>(status)];
}

std::string_view name_of(Newer newer) { return newer == Newer::Left ? "left" : "right"; }

// Returns a view into the given text, which must outlive the result. All-blank text gives an empty
// view.
std::string_view js_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_js_space(orv_core::utf8::decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes to reach the start of the last character.
    // U+3000 is E3 80 80, so from its last byte the start moves back two places.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(text, start, len);
    // A sequence that does not end exactly at the current end is malformed there, so trimming
    // stops and keeps those bytes.
    if (start + len != end || !is_js_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    // Characters above U+FFFF take a surrogate pair: "a" followed by U+1F600 is five bytes but
    // three units.
    units += orv_core::utf8::decode_at(text, i, len) > 0xFFFF ? 2 : 1;
    i += len;
  }
  return units;
}

double js_number(const Json* value) {
  // A missing member is NaN, whereas a JSON null is 0. Callers see the difference: a null
  // mtimeToleranceSec sets the tolerance to 0, an absent one keeps the default.
  if (value == nullptr) return kNaN;
  switch (value->type()) {
    case Json::value_t::null:
      return 0;
    case Json::value_t::boolean:
      return value->get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return static_cast<double>(value->get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value->get<std::uint64_t>());
    case Json::value_t::number_float:
      return value->get<double>();
    case Json::value_t::string:
      return string_number(value->get_ref<const std::string&>());
    case Json::value_t::array:
      if (value->empty()) return 0;
      // A single number or string stands for itself, so [5] and ["5"] both give 5. Other
      // one-element arrays, such as [true] or [[5]], give NaN, which also limits the recursion to
      // one level.
      if (value->size() == 1 && ((*value)[0].is_number() || (*value)[0].is_string()))
        return js_number(&(*value)[0]);
      return kNaN;
    default:
      return kNaN;
  }
}

CompareOptions normalize_options(const Json& raw) {
  CompareOptions out;
  if (!raw.is_object()) return out;
  const auto member = [&raw](const char* key) -> const Json* {
    const auto it = raw.find(key);
    return it == raw.end() ? nullptr : &*it;
  };
  // Accepts the JSON boolean true alone; 1 and "true" leave the flag off.
  const auto is_true = [&](const char* key) {
    const Json* v = member(key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
  };

  out.recursive = is_true("recursive");
  out.compare_mtime = is_true("compareMtime");

  const double tolerance = js_number(member("mtimeToleranceSec"));
  if (std::isfinite(tolerance) && tolerance >= 0)
    out.mtime_tolerance_sec = std::min(tolerance, kMaxToleranceSec) + 0.0;  // -0 becomes 0

  // Rounding comes before the test, so 0.5 becomes 0 and keeps the default, while 12.9 becomes 12.
  // The upper bound is applied before the cast because converting a double too large for the
  // integer type is undefined.
  const double limit = std::floor(js_number(member("maxEntries")));
  if (std::isfinite(limit) && limit > 0)
    out.max_entries = static_cast<std::uint64_t>(std::min(limit, static_cast<double>(kMaxMaxEntries)));

  if (const Json* list = member("ignore"); list != nullptr && list->is_array()) {
    for (const Json& element : *list) {
      // The limit counts patterns kept, so blank, overlong or non-string elements do not use it
      // up.
      if (out.ignore.size() == kMaxIgnorePatterns) break;
      if (!element.is_string()) continue;
      const auto& text = element.get_ref<const std::string&>();
      // The length is measured before trimming, so surrounding blanks count towards the limit.
      if (utf16_length(text) > kMaxIgnoreUnits) continue;
      const std::string_view trimmed = js_trim(text);
      if (trimmed.empty()) continue;
      out.ignore.emplace_back(trimmed);
    }
  }
  return out;
}

Json count_statuses(std::span<const CompareItem> rows) {
  std::array<std::uint64_t, 7> counts{};
  for (const CompareItem& row : rows) ++counts[static_cast<std::size_t>(row.status)];
  Json out = Json::object();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const auto status = static_cast<Status>(i);
    const bool optional = status == Status::ContentDiffers || status == Status::Unverified;
    // These two statuses appear only when they occurred; the other five are written even at zero.
    if (optional && counts[i] == 0) continue;
    out[std::string(name_of(status))] = counts[i];
  }
  return out;
}

Json time_json(double value) {
  if (!std::isfinite(value)) return nullptr;
  if (value == std::trunc(value) && std::fabs(value) < 9e15)
    return static_cast<std::int64_t>(value);
  return value;
}

// The rows are built straight into reserved member lists: a large result has
// hundreds of thousands of these objects, and keyed inserts would search and
// regrow every one of them.
Json to_json(const EntryMeta& meta) {
  // Appending does not look for an existing key, so every key must be added once.
  Json::object_t out;
  out.reserve(3);
  out.emplace_back("kind", name_of(meta.kind));
  out.emplace_back("size", meta.size);
  out.emplace_back("mtime", time_json(meta.mtime));
  return Json(std::move(out));
}

namespace {

// From a row kept or one taken apart, whose texts then move into the JSON.
template <class Names>
Json case_names_json(Names&& names) {
  Json::object_t out;
  out.reserve(2);
  out.emplace_back("left", std::forward<Names>(names).left);
  out.emplace_back("right", std::forward<Names>(names).right);
  return Json(std::move(out));
}

template <class Item>
Json row_json(Item&& item) {
  Json::object_t out;
  // Counts the members that will be written, from two up to seven, so the list is allocated once.
  // The optional members are tested for presence, not value.
  out.reserve(2 + (item.left ? 1 : 0) + (item.right ? 1 : 0) + (item.size_differs ? 1 : 0) + (item.newer ? 1 : 0) +
              (item.case_names ? 1 : 0));
  // With an rvalue item this moves the path alone; the other members stay intact for the lines
  // below.
  out.emplace_back("relPath", std::forward<Item>(item).rel_path);
  out.emplace_back("status", name_of(item.status));
  if (item.left) out.emplace_back("left", to_json(*item.left));
  if (item.right) out.emplace_back("right", to_json(*item.right));
  // A row that differs by time alone carries false here, which is not the same as having no
  // member.
  if (item.size_differs) out.emplace_back("sizeDiffers", *item.size_differs);
  if (item.newer) out.emplace_back("newer", name_of(*item.newer));
  if (item.case_names) out.emplace_back("caseNames", case_names_json(*std::forward<Item>(item).case_names));
  return Json(std::move(out));
}

}  // namespace

Json to_json(const CaseNames& names) { return case_names_json(names); }

Json to_json(const CompareItem& item) { return row_json(item); }

Json to_json(const CompareOptions& opt) {
  Json out = Json::object();
  out["recursive"] = opt.recursive;
  out["compareMtime"] = opt.compare_mtime;
  out["mtimeToleranceSec"] = time_json(opt.mtime_tolerance_sec);
  out["ignore"] = opt.ignore;
  out["maxEntries"] = opt.max_entries;
  return out;
}

// Copies the texts, leaving the caller's rows unchanged.
Json to_json(std::span<const CompareItem> items) {
  Json::array_t out;
  out.reserve(items.size());
  for (const CompareItem& item : items) out.push_back(row_json(item));
  return Json(std::move(out));
}

Json to_json(std::vector<CompareItem>&& items) {
  // The paths move rather than being copied: a large result holds a hundred
  // thousand of them.
  Json::array_t out;
  out.reserve(items.size());
  for (CompareItem& item : items) out.push_back(row_json(std::move(item)));
  // Swapping with an empty vector releases the row storage before returning; clear() would keep
  // the capacity.
  std::vector<CompareItem>().swap(items);
  return Json(std::move(out));
}

}  // namespace orv_sftp::compare
