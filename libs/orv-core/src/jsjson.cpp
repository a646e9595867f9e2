/*
 * Serialises JSON values as ECMAScript's JSON.stringify lays them out, either indented by two
 * spaces or compact. Both writers recurse through arrays and objects, take object members in
 * ECMAScript property order, and hand leaves to one shared scalar writer, so they differ only in
 * whitespace. Numbers and strings have their own formatting steps, and ill-formed UTF-8 in a
 * string is replaced rather than reported. Everything is appended to a string owned by the caller,
 * and no state is kept between calls.
 */
#include "orv_core/jsjson.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace orv_core::jsjson {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s` (non-empty), or
// 0 with `bad` set to the length of the maximal ill-formed prefix, which
// becomes one U+FFFD as in the WHATWG decoder.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // A smaller second byte would be an overlong form of a code point that fits in two bytes.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // Running out of input counts as a mismatch too. For E2 82 41, the third byte fails at i = 2,
    // so bad is 2 and the 41 is read again as a character of its own.
    if (i >= s.size() || byte(i) < lo || byte(i) > hi) {
      bad = i;
      return 0;
    }
    // The narrowed range applies to the second byte only; later ones take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_number(std::string& out, const Json& v) {
  if (v.is_number_unsigned()) {
    append_uint(out, v.get_ref<const Json::number_unsigned_t&>());
  } else if (v.is_number_integer()) {
    const auto i = v.get_ref<const Json::number_integer_t&>();
    if (i < 0) out.push_back('-');
    // Negating through unsigned keeps the most negative value intact.
    append_uint(out, i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i));
  } else {
    out += js_number(v.get_ref<const Json::number_float_t&>());
  }
}

using Member = std::pair<const std::string, Json>;

// Array-index keys first in ascending order, then the rest in insertion order:
// the own-property order of an ECMAScript object.
template <class F>
void for_each_member(const Json& object, F&& f) {
  const auto& members = object.get_ref<const Json::object_t&>();
  const bool any_index = std::any_of(members.begin(), members.end(),
                                     [](const Member& m) { return array_index(m.first).has_value(); });
  // Without index keys the stored order is already right, so the sort and its allocation are
  // skipped.
  if (!any_index) {
    for (const auto& m : members) f(m);
    return;
  }
  std::vector<std::pair<std::uint64_t, const Member*>> order;
  order.reserve(members.size());
  for (const auto& m : members) {
    const auto index = array_index(m.first);
    // Other keys share the rank 2^32, which is above every index, and the stable sort keeps their
    // insertion order. Keys "b", "10", "2", "a" come out as "2", "10", "b", "a".
    order.emplace_back(index ? *index : std::uint64_t{1} << 32, &m);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [rank, m] : order) f(*m);
}

void write_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      out += v.get_ref<const Json::boolean_t&>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      append_number(out, v);
      break;
    case Json::value_t::string:
      write_str(out, v.get_ref<const Json::string_t&>());
      break;
    default:
      // null, and the binary and discarded values that no document holds.
      out += "null";
      break;
  }
}

void indent(std::string& out, std::size_t depth) { out.append(2 * depth, ' '); }

}  // namespace

// `depth` is the nesting level of the value itself. The opening bracket goes wherever the output
// stands, so the caller indents it, and only the elements and the closing bracket are indented
// here.
void write_value(std::string& out, const Json& value, std::size_t depth) {
  if (value.is_array() && !value.empty()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      out += first ? "\n" : ",\n";
      first = false;
      indent(out, depth + 1);
      write_value(out, element, depth + 1);
    }
    out.push_back('\n');
    indent(out, depth);
    out.push_back(']');
  } else if (value.is_object() && !value.empty()) {
    out.push_back('{');
    bool first = true;
    for_each_member(value, [&](const Member& m) {
      out += first ? "\n" : ",\n";
      first = false;
      indent(out, depth + 1);
      write_str(out, m.first);
      out += ": ";
      write_value(out, m.second, depth + 1);
    });
    out.push_back('\n');
    indent(out, depth);
    out.push_back('}');
  } else if (value.is_array()) {
    out += "[]";
  } else if (value.is_object()) {
    out += "{}";
  } else {
    write_scalar(out, value);
  }
}

void write_compact(std::string& out, const Json& value) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write_compact(out, element);
    }
    out.push_back(']');
  } else if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for_each_member(value, [&](const Member& m) {
      if (!first) out.push_back(',');
      first = false;
      write_str(out, m.first);
      out.push_back(':');
      write_compact(out, m.second);
    });
    out.push_back('}');
  } else {
    write_scalar(out, value);
  }
}

std::string to_js_value_string(const Json& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

std::string to_js_compact(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string js_number(double x) {
  // Negative zero compares equal to 0 as well, so it loses its sign here.
  if (x == 0) return "0";
  // JSON has no notation for infinities or NaN. Returning here also means the code below can rely
  // on finding an 'e' in the text.
  if (!std::isfinite(x)) return "null";

  // Shortest round-trip digits, nearest on ties: "d[.ddd]e[+-]xx".
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  auto exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int e = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), e);

  const int k = static_cast<int>(digits.size());
  // The value is 0.digits times 10^n, so n is where the decimal point falls among the k digits.
  const int n = e + 1;
  std::string out = x < 0 ? "-" : "";
  // Whole numbers: 1500 has digits "15" and n = 4, so two zeros are added.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12.5 has "125" and n = 2.
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00015 has "15" and n = -3, so three zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // Exponent form for the rest: 1e21 has n = 22 and gives "1e+21", and 1e-7 has n = -6 and gives
    // "1e-7". A single digit takes no point.
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(e >= 0 ? '+' : '-');
    append_uint(out, static_cast<std::uint64_t>(e >= 0 ? e : -e));
  }
  return out;
}

namespace {

// Whether any of the eight bytes needs a look of its own: a control
// character, '"', '\\' or a byte of a multi-byte sequence.
bool word_needs_care(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // The high bit of a byte ends up set when that byte was zero. A borrow can also mark a higher
  // byte wrongly, but only after a real zero below it, so the test of the whole word against 0
  // stays exact.
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  // XOR with a repeated character turns each matching byte into zero, which reduces the search for
  // it to has_zero.
  return ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void write_str(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes copied as they are
  std::size_t i = 0;
  // Copies the pending bytes from run up to i. It does not move run, so each caller must set run
  // past the bytes it replaced, or they would be written twice.
  const auto flush = [&] { out.append(text.substr(run, i - run)); };
  while (i < text.size()) {
    // Plain runs, the common case, eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t w;
      // memcpy reads the word without needing alignment; the byte order does not matter, as the
      // test only asks whether some byte matches.
      std::memcpy(&w, text.data() + i, 8);
      // The word is not consumed: the code below handles one character, then the outer loop tries
      // eight bytes again from there.
      if (word_needs_care(w)) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      // A well-formed sequence stays part of the current run and is copied unescaped.
      if (const auto len = utf8_sequence(text.substr(i), bad)) {
        i += len;
        continue;
      }
      flush();
      out += kReplacement;
      i += bad;
      run = i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
    run = ++i;
  }
  flush();
  out.push_back('"');
}

std::optional<std::uint32_t> array_index(std::string_view key) {
  // The largest index has ten digits, and this limit also keeps the sum below from overflowing.
  if (key.empty() || key.size() > 10) return std::nullopt;
  // "0" is an index, but "01" is an ordinary key because it is not how the number prints.
  if (key.size() > 1 && key.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The limit is 2^32 - 2, the highest ECMAScript array index, so "4294967295" sorts with the
  // ordinary keys.
  if (value > 4294967294u) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace orv_core::jsjson
