/*
 * Holds the low-level text reading the parsers build on. lines and tokens cut text into views
 * without copying, so the text behind them must outlive the result; parse_u64, parse_u32 and
 * parse_float then accept a token only if all of it is a number. numbers chains these steps for a
 * whole line, and clean_utf8 makes an owned string for text that is kept.
 */
#include "read.hpp"

#include <charconv>
#include <cmath>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"

namespace orv_monitor::read {

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && orv_core::ascii::is_space(text.back())) text.remove_suffix(1);
  return text;
}

namespace {
// Removes a single carriage return, the one belonging to the line ending; earlier ones stay in the
// line.
std::string_view strip_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
}  // namespace

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(strip_line(text.substr(start, lf - start)));
    start = lf + 1;
  }
  return out;
}

std::string_view first_line(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  return strip_line(text.substr(0, lf));
}

// Runs of white space separate tokens, so no token is empty and a blank line gives an empty
// vector.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && orv_core::ascii::is_space(line[i])) ++i;
    const std::size_t begin = i;
    while (i < line.size() && !orv_core::ascii::is_space(line[i])) ++i;
    if (i > begin) out.push_back(line.substr(begin, i - begin));
  }
  return out;
}

namespace {
template <class T>
std::optional<T> parse_unsigned(std::string_view token) {
  // from_chars takes no plus sign, so one is removed here. The digit test that follows refuses a
  // second: "+7" is 7, "++7" is nothing.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty() || token.front() < '0' || token.front() > '9') return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The end must be reached as well, or "12kB" would pass as 12. Too large a value is an error,
  // not a wrap: 4294967296 fits parse_u64 but not parse_u32.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view token) {
  return parse_unsigned<std::uint64_t>(token);
}
std::optional<std::uint32_t> parse_u32(std::string_view token) {
  return parse_unsigned<std::uint32_t>(token);
}

// Stops at the first token that isn't a number, so "12 34 kB 5" gives 12 and 34. Callers that
// index into the result must check its size.
std::vector<std::uint64_t> numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  for (std::string_view t : tokens(text)) {
    auto n = parse_u64(t);
    if (!n) break;
    out.push_back(*n);
  }
  return out;
}

std::optional<double> parse_float(std::string_view token) {
  // from_chars takes no "+"; a second sign after it is still refused.
  if (!token.empty() && token.front() == '+') {
    token.remove_prefix(1);
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) return std::nullopt;
  }
  if (token.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
  // A value beyond the range of double, such as "1e999", is refused here too, and doesn't become
  // infinity.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

std::string clean_utf8(std::string_view bytes) {
  if (orv_core::utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    // decode_at reports through len how many bytes it consumed, which is how far the loop moves
    // on.
    const char32_t c = orv_core::utf8::decode_at(bytes, i, len);
    orv_core::utf8::append(out, c);
    i += len;
  }
  return out;
}

double round1(double x) { return std::round(x * 10.0) / 10.0; }

}  // namespace orv_monitor::read
