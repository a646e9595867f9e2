/*
 * Converts JSON values, text, dates and paths by rules modelled on JavaScript's. string_to_number
 * trims with js_trim and then tries prefixed, infinite and decimal forms, and to_number builds on
 * it for whole JSON values. parse_date_ms walks its text with a Reader and yields milliseconds
 * since 1970, which iso_from_ms turns back into text. The two path functions share resolve_pieces
 * and work on the text alone, without touching the file system.
 */
#include "orv_store/jsx.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "orv_core/civil.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_store/text.hpp"

namespace orv_store::jsx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::optional<std::uint64_t> parse_radix(std::string_view digits, unsigned base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : digits) {
    unsigned d = 0;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      d = static_cast<unsigned>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      d = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Rejects digits the base does not have, such as "2" in binary.
    if (d >= base) return std::nullopt;
    // Tested before multiplying, so that value * base + d cannot wrap around.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

// Requires the whole text to be one decimal number with a digit on at least one side of the point:
// "5." and ".5" pass, while ".", "1e" and "1-2" do not.
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Correctly rounded decimal text to double, independent of the C locale.
double decimal_to_double(std::string_view s) {
  bool negative = false;
  // from_chars does not accept a leading "+", so the sign is taken off here and applied at the
  // end. The text must not be empty, which is_decimal_literal has ensured.
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars leaves `value` unchanged here and does not say which end was passed. strtod_l does:
  // "1e999" becomes infinity and "1e-999" becomes 0. The "C" locale fixes "." as the decimal
  // point, and the handle is created once and kept.
  if (ec == std::errc::result_out_of_range) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(s);
    value = strtod_l(copy.c_str(), nullptr, c_locale);
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return kNaN;
  }
  return negative ? -value : value;
}

double number_of(const Json& v) {
  // Unsigned is tested first because is_number_integer is true for unsigned values too, and one
  // from 2^63 up would not fit the signed read.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return v.get<double>();
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 =
  // 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first: y = -1 gives era -1 and
  // year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Adding -3u wraps around and acts as m - 3, so March is month 0 and February month 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3u : 9u)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; parse_date_ms checks it before calling.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A forward cursor over text it does not own. take and digits move on only when they succeed, so
// after a failure another form can be tried at the same place.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ == s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  bool take(char c) {
    // peek gives '\0' at the end, so the at_end test keeps that from matching a request for a NUL
    // character.
    if (peek() != c || at_end()) return false;
    ++i_;
    return true;
  }
  // Exactly n ASCII digits.
  std::optional<unsigned> digits(std::size_t n) {
    if (s_.size() - i_ < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s_[i_ + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    i_ += n;
    return v;
  }
  bool next_is_digit() const { return !at_end() && s_[i_] >= '0' && s_[i_] <= '9'; }
  std::size_t remaining() const { return s_.size() - i_; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The pieces of `rest` between `sep` characters with "." and empty pieces
// dropped and ".." removing the last kept piece.
std::vector<std::string_view> resolve_pieces(std::string_view rest, char sep) {
  // The pieces are views into `rest`, whose text must outlive them. A ".." with nothing left to
  // remove is ignored, so the result cannot climb above the root.
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const auto end = rest.find(sep, start);
    const std::string_view piece =
        rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return kept;
}

std::string pad(std::int64_t v, int width) {
  // The sign takes one place of the width: -5 at width 4 gives "-005".
  if (v < 0) return fmt::format("-{:0{}}", -v, width - 1);
  return fmt::format("{:0{}}", v, width);
}

}  // namespace

bool is_js_ws(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Steps by whole characters from both ends. The second loop stops at `begin`, so text made only of
// white space gives an empty view.
std::string_view js_trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_js_ws(text::decode_next(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t prev = end;
    if (!is_js_ws(text::decode_prev(s, prev))) break;
    end = prev;
  }
  return s.substr(begin, end - begin);
}

double string_to_number(std::string_view text) {
  const std::string_view s = js_trim(text);
  // Empty or blank text is 0, not NaN, as with JavaScript's Number.
  if (s.empty()) return 0;
  if (s.size() >= 3 && s[0] == '0') {
    unsigned base = 0;
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        break;
    }
    // "0x10" gives 16. A malformed body such as "0b12" falls through to the character check below,
    // where the letter makes it NaN.
    if (base != 0) {
      if (auto v = parse_radix(s.substr(2), base)) return static_cast<double>(*v);
    }
  }
  if (s == "Infinity" || s == "+Infinity") return kInf;
  if (s == "-Infinity") return -kInf;
  for (char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
    if (!ok) return kNaN;
  }
  if (!is_decimal_literal(s)) return kNaN;
  return decimal_to_double(s);
}

// A missing value is NaN, while JSON null is 0.
double to_number(const Json* value) {
  if (!value) return kNaN;
  const Json& v = *value;
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) return number_of(v);
  if (v.is_string()) return string_to_number(v.get_ref<const std::string&>());
  if (v.is_array()) {
    // Arrays follow their JavaScript text form: [] is empty text and so 0, and two or more items
    // contain a comma and so are NaN. A single item is converted itself, so ["5"] gives 5, except
    // that [true] is NaN because its text is "true".
    if (v.empty()) return 0;
    if (v.size() > 1) return kNaN;
    const Json& only = v.front();
    if (only.is_boolean()) return kNaN;
    return to_number(&only);
  }
  return kNaN;
}

std::string to_js_string(const Json* value) {
  if (!value || value->is_null()) return {};
  const Json& v = *value;
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Values from 2^63 up are turned into a double first, so their last digits may be rounded.
    if (u < (std::uint64_t{1} << 63)) return fmt::format("{}", u);
    return orv_core::jsjson::js_number(static_cast<double>(u));
  }
  if (v.is_number_integer()) return fmt::format("{}", v.get<std::int64_t>());
  if (v.is_number_float()) return orv_core::jsjson::js_number(v.get<double>());
  if (v.is_array()) return "[object Array]";
  return "[object Object]";
}

std::size_t utf16_len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Characters from U+10000 up need a surrogate pair, so "a" followed by U+1F600 has length 3.
    n += text::decode_next(s, i) >= 0x10000 ? 2 : 1;
  }
  return n;
}

// Reads a year, a year and month, or a full date, each with an optional time. Missing month and
// day default to 1, and a time without an offset is taken as UTC. Any leftover or out-of-range
// text gives no value.
std::optional<double> parse_date_ms(std::string_view text) {
  Reader r(js_trim(text));
  std::int64_t year = 0;
  if (r.peek() == '+' || r.peek() == '-') {
    const bool negative = r.peek() == '-';
    r.take(r.peek());
    auto y = r.digits(6);
    if (!y) return std::nullopt;
    // Year zero has no negative form, so "-000000" is refused.
    if (negative && *y == 0) return std::nullopt;
    year = negative ? -static_cast<std::int64_t>(*y) : static_cast<std::int64_t>(*y);
  } else {
    auto y = r.digits(4);
    if (!y) return std::nullopt;
    year = *y;
  }
  unsigned month = 1;
  unsigned day = 1;
  if (r.take('-')) {
    auto m = r.digits(2);
    if (!m) return std::nullopt;
    month = *m;
    if (r.take('-')) {
      auto d = r.digits(2);
      if (!d) return std::nullopt;
      day = *d;
    }
  }
  // The month test must come first because days_in_month uses the month as an index.
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  const double date_ms = static_cast<double>(days_from_civil(year, month, day)) * 86400000.0;
  if (r.at_end()) return date_ms;

  if (!(r.take('T') || r.take('t') || r.take(' '))) return std::nullopt;
  auto hh = r.digits(2);
  if (!hh || !r.take(':')) return std::nullopt;
  auto mm = r.digits(2);
  if (!mm) return std::nullopt;
  unsigned ss = 0;
  unsigned ms = 0;
  if (r.take(':')) {
    auto s = r.digits(2);
    if (!s) return std::nullopt;
    ss = *s;
    if (r.take('.')) {
      if (!r.next_is_digit()) return std::nullopt;
      // The first fraction digit is worth 100 ms, the next 10, then 1, then 0. So ".5" is 500 ms,
      // and ".1239" is 123 ms with the rest cut off.
      unsigned scale = 100;
      while (r.next_is_digit()) {
        const unsigned d = *r.digits(1);
        ms += d * scale;
        scale /= 10;
      }
    }
  }
  std::int64_t offset_min = 0;
  if (r.at_end()) {
  } else if (r.remaining() == 1 && (r.take('Z') || r.take('z'))) {
  } else if (r.peek() == '+' || r.peek() == '-') {
    const bool negative = r.peek() == '-';
    r.take(r.peek());
    auto oh = r.digits(2);
    if (!oh) return std::nullopt;
    // The colon is optional: "+09:00" and "+0900" both give 540 minutes.
    r.take(':');
    auto om = r.digits(2);
    if (!om || !r.at_end()) return std::nullopt;
    offset_min = static_cast<std::int64_t>(*oh) * 60 + *om;
    if (negative) offset_min = -offset_min;
  } else {
    return std::nullopt;
  }
  if (*hh > 24 || *mm > 59 || ss > 59) return std::nullopt;
  // Hour 24 is allowed only as exactly 24:00, which comes out as the start of the next day.
  if (*hh == 24 && (*mm != 0 || ss != 0 || ms != 0)) return std::nullopt;
  const double time_ms = ((static_cast<double>(*hh) * 60 + *mm) * 60 + ss) * 1000 + ms;
  // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 09:00+09:00 is
  // 00:00 UTC.
  return date_ms + time_ms - static_cast<double>(offset_min) * 60000.0;
}

std::string iso_from_ms(std::int64_t ms) {
  constexpr std::int64_t kDay = 86400000;
  std::int64_t days = ms / kDay;
  std::int64_t rem = ms % kDay;
  // Division truncates towards zero, so times before 1970 need a step back: -1 ms gives day 0 and
  // remainder -1, corrected to day -1 and 86399999, which is 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += kDay;
    --days;
  }
  const auto c = orv_core::civil_from_days(days);
  const std::int64_t h = rem / 3600000;
  const std::int64_t mi = rem / 60000 % 60;
  const std::int64_t s = rem / 1000 % 60;
  const std::int64_t milli = rem % 1000;
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", pad(c.year, 4), c.month, c.day, h, mi,
                     s, milli);
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 reads as 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string now_iso() { return iso_from_ms(now_ms()); }

// Accepts both path styles on any platform. "C:\x" is absolute, but "C:" and "C:x" are not, since
// a separator must follow the colon.
bool is_absolute_native(std::string_view p) {
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
  if (p.size() < 3) return false;
  const char c = p[0];
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
}

// Gives a backslash path with "." and ".." resolved: "C:/a/../b" becomes "C:\b". A path without a
// leading separator is placed under the root, so "C:a" becomes "C:\a" and "a" becomes "\a".
std::string resolve_abs_native(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  std::string prefix;
  std::string_view rest = s;
  // The prefix rules speak of characters, not bytes.
  std::size_t first_len = 0;
  if (!s.empty()) text::decode_next(s, first_len);
  if (first_len < s.size() && s[first_len] == ':') {
    prefix = s.substr(0, first_len + 1);
    rest = std::string_view(s).substr(first_len + 1);
  } else if (s.starts_with("\\\\")) {
    // Server and share go into the prefix, out of reach of "..": "\\srv\sh\..\x" becomes
    // "\\srv\sh\x".
    std::string_view after = std::string_view(s).substr(2);
    const auto a = after.find('\\');
    std::string_view server = after.substr(0, a);
    std::string_view share;
    std::string_view remainder;
    if (a != std::string_view::npos) {
      std::string_view tail = after.substr(a + 1);
      const auto b = tail.find('\\');
      share = tail.substr(0, b);
      if (b != std::string_view::npos) remainder = tail.substr(b + 1);
    }
    prefix = fmt::format("\\\\{}\\{}", server, share);
    rest = remainder;
  }
  const auto kept = resolve_pieces(rest, '\\');
  std::string out = prefix;
  out.push_back('\\');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('\\');
    out.append(kept[i]);
  }
  return out;
}

std::string posix_normalize_abs(std::string_view path) {
  const auto kept = resolve_pieces(path, '/');
  std::string out = "/";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('/');
    out.append(kept[i]);
  }
  // A trailing slash is kept unless the result is the root, which already ends in one: "/a/./b/"
  // gives "/a/b/" and "/../" gives "/".
  if (!kept.empty() && path.ends_with('/')) out.push_back('/');
  return out;
}

}  // namespace orv_store::jsx
