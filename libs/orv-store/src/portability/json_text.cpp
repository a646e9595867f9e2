#include "json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orv_store::portability::json_text {
namespace {

using orv_core::Json;
using orv_vault::SecretBytes;

void put(SecretBytes& out, std::string_view s) { out.append(s); }

void write_string(std::string_view s, SecretBytes& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  put(out, "\"");
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    put(out, s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': put(out, "\\\""); break;
      case '\\': put(out, "\\\\"); break;
      case '\b': put(out, "\\b"); break;
      case '\t': put(out, "\\t"); break;
      case '\n': put(out, "\\n"); break;
      case '\f': put(out, "\\f"); break;
      case '\r': put(out, "\\r"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(out, std::string_view(esc, sizeof esc));
      }
    }
  }
  put(out, s.substr(run));
  put(out, "\"");
}

template <class T>
void write_integer(T v, SecretBytes& out) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  put(out, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void write_scalar(const Json& v, SecretBytes& out) {
  switch (v.type()) {
    case Json::value_t::null: put(out, "null"); break;
    case Json::value_t::boolean: put(out, v.get<bool>() ? "true" : "false"); break;
    case Json::value_t::string: write_string(v.get_ref<const std::string&>(), out); break;
    case Json::value_t::number_unsigned: write_integer(v.get<std::uint64_t>(), out); break;
    case Json::value_t::number_integer: write_integer(v.get<std::int64_t>(), out); break;
    case Json::value_t::number_float: write_double(v.get<double>(), out); break;
    default: put(out, "null"); break;  // binary and discarded values never come from a document
  }
}

void indent(std::size_t depth, SecretBytes& out) {
  static constexpr std::string_view kSpaces = "                                ";
  for (std::size_t n = depth * 2; n > 0;) {
    const std::size_t step = std::min(n, kSpaces.size());
    put(out, kSpaces.substr(0, step));
    n -= step;
  }
}

void write_indented(const Json& v, std::size_t depth, SecretBytes& out) {
  if (v.is_object() && !v.empty()) {
    put(out, "{\n");
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) put(out, ",\n");
      first = false;
      indent(depth + 1, out);
      write_string(key, out);
      put(out, ": ");
      write_indented(member, depth + 1, out);
    }
    put(out, "\n");
    indent(depth, out);
    put(out, "}");
  } else if (v.is_array() && !v.empty()) {
    put(out, "[\n");
    bool first = true;
    for (const auto& element : v) {
      if (!first) put(out, ",\n");
      first = false;
      indent(depth + 1, out);
      write_indented(element, depth + 1, out);
    }
    put(out, "\n");
    indent(depth, out);
    put(out, "]");
  } else if (v.is_object()) {
    put(out, "{}");
  } else if (v.is_array()) {
    put(out, "[]");
  } else {
    write_scalar(v, out);
  }
}

}  // namespace

void write_double(double value, SecretBytes& out) {
  if (!std::isfinite(value)) {
    put(out, "null");
    return;
  }
  if (value == 0) {
    put(out, std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // The shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[40];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const auto e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  char digits_buf[24];
  std::size_t n = 0;
  for (const char c : mantissa) {
    if (c != '.') digits_buf[n++] = c;
  }
  const std::string_view digits(digits_buf, n);

  if (negative) put(out, "-");
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      put(out, "0.");
      for (int i = -1; i > exponent; --i) put(out, "0");
      put(out, digits);
    } else {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        put(out, digits);
        for (std::size_t i = digits.size(); i < whole; ++i) put(out, "0");
        put(out, ".0");
      } else {
        put(out, digits.substr(0, whole));
        put(out, ".");
        put(out, digits.substr(whole));
      }
    }
    return;
  }
  put(out, digits.substr(0, 1));
  if (digits.size() > 1) {
    put(out, ".");
    put(out, digits.substr(1));
  }
  put(out, exponent < 0 ? "e-" : "e+");
  write_integer(exponent < 0 ? -exponent : exponent, out);
}

void canonical(const Json& v, SecretBytes& out) {
  if (v.is_object()) {
    std::vector<const Json::object_t::value_type*> members;
    members.reserve(v.size());
    for (const auto& m : v.get_ref<const Json::object_t&>()) members.push_back(&m);
    // std::string compares bytes as unsigned: UTF-8 byte order.
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    put(out, "{");
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) put(out, ",");
      write_string(members[i]->first, out);
      put(out, ":");
      canonical(members[i]->second, out);
    }
    put(out, "}");
  } else if (v.is_array()) {
    put(out, "[");
    bool first = true;
    for (const auto& element : v) {
      if (!first) put(out, ",");
      first = false;
      canonical(element, out);
    }
    put(out, "]");
  } else {
    write_scalar(v, out);
  }
}

void indented(const Json& value, SecretBytes& out) { write_indented(value, 0, out); }

}  // namespace orv_store::portability::json_text
