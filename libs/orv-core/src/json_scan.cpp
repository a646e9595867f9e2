/*
 * Reads JSON tokens by moving the shared cursor i_ through s_, with errors reported through fail.
 * The caller must already have seen the opening byte, since string and opens_empty step over it
 * without a check. A container is read by calling opens_empty, then reading an item and calling
 * after_item until more comes back false. Decoded strings are appended to the caller's buffer and
 * may be partial after an error, while number returns a view that lives no longer than the input.
 */
#include "json_scan.hpp"

#include "orv_core/utf8.hpp"

namespace orv_core::json_scan {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Scanner::skip() {
  while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
}

bool Scanner::literal(std::string_view word) {
  if (s_.substr(i_, word.size()) != word) return fail("invalid literal");
  i_ += word.size();
  return true;
}

// False also covers the end of input. No error is set for it here, so the read of the first item
// has to report it.
bool Scanner::opens_empty(char close) {
  ++i_;
  skip();
  if (i_ < s_.size() && s_[i_] == close) {
    ++i_;
    return true;
  }
  return false;
}

bool Scanner::after_item(char close, bool& more) {
  skip();
  if (i_ >= s_.size()) return fail("unexpected end of input");
  // A comma only promises another item: for "[1,]" more is true with i_ at ']', and the next value
  // read has to refuse it.
  if (s_[i_] == ',') {
    ++i_;
    more = true;
    return true;
  }
  if (s_[i_] != close) return fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
  ++i_;
  more = false;
  return true;
}

bool Scanner::hex4(char32_t& out) {
  if (i_ + 4 > s_.size()) return fail("short unicode escape");
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_digit(s_[i_ + k]);
    if (d < 0) return fail("bad unicode escape");
    out = out * 16 + static_cast<char32_t>(d);
  }
  // Moves only after all four digits passed, so a bad escape leaves i_ at its first digit.
  i_ += 4;
  return true;
}

bool Scanner::string(wiped::Text& out) {
  ++i_;  // the opening quote
  // Copy unescaped runs whole; check UTF-8 over the runs of raw bytes.
  for (;;) {
    std::size_t run = i_;
    while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && static_cast<unsigned char>(s_[run]) >= 0x20) ++run;
    // A run stops only at ASCII bytes or at the end of input, so it never cuts a multi-byte
    // character and can be checked on its own.
    if (run > i_) {
      const std::string_view raw = s_.substr(i_, run - i_);
      if (!utf8::is_valid(raw)) return fail("invalid UTF-8 in a string");
      out.append(raw);
      i_ = run;
    }
    if (i_ >= s_.size()) return fail("unterminated string");
    const char c = s_[i_];
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c != '\\') return fail("control character in a string");
    ++i_;
    if (i_ >= s_.size()) return fail("unterminated string");
    switch (s_[i_++]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t low = 0;
          if (s_.substr(i_, 2) != "\\u") return fail("lone surrogate escape");
          i_ += 2;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        char bytes[4];
        out.append(bytes, utf8::encode(cp, bytes));
        break;
      }
      default: return fail("bad escape");
    }
  }
}

bool Scanner::digits() {
  const std::size_t from = i_;
  while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  return i_ > from;
}

bool Scanner::number(std::string_view& literal) {
  const std::size_t from = i_;
  if (i_ < s_.size() && s_[i_] == '-') ++i_;
  // A leading zero ends the integer part: for "01" the literal is "0" and the '1' is left for the
  // caller to refuse.
  if (i_ < s_.size() && s_[i_] == '0') {
    ++i_;
  } else if (!digits()) {
    return fail("invalid value");
  }
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    if (!digits()) return fail("invalid number");
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digits()) return fail("invalid number");
  }
  literal = s_.substr(from, i_ - from);
  return true;
}

}  // namespace orv_core::json_scan
