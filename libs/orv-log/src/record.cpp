/*
 * Checks that a line is one strict JSON object and picks a few members out of it in a single
 * forward pass. A cursor moves through the text by recursive descent: object and array call value,
 * which calls back into them for nested containers. A slot travels down with each value and says
 * which field of the record it fills, if any. The first false return unwinds the whole parse, and
 * read then drops the half-filled record.
 */
#include "record.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "orv_core/utf8.hpp"

namespace orv_log::record {
namespace {

// As deep as orv_core::json::parse lets a document nest.
constexpr std::size_t kMaxDepth = 128;

// What a value is taken for.
enum class Slot { None, Seq, Event, Chain, Kid, Prev, Detail, DetailMode, DetailKid };

Slot top_slot(std::string_view key) {
  if (key == "seq") return Slot::Seq;
  if (key == "event") return Slot::Event;
  if (key == "chain") return Slot::Chain;
  if (key == "kid") return Slot::Kid;
  if (key == "prev") return Slot::Prev;
  if (key == "detail") return Slot::Detail;
  return Slot::None;
}

Slot detail_slot(std::string_view key) {
  if (key == "mode") return Slot::DetailMode;
  if (key == "kid") return Slot::DetailKid;
  return Slot::None;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number's text stands for a finite double: the JSON reader
// refuses one that overflows.
bool finite_number(std::string_view text) {
  // The locale is made once and kept, so the decimal point is a dot whatever locale the process
  // runs in. If it can't be made, the numbers sent here are refused.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminating null, which a view into the line doesn't have.
  const std::string copy(text);
  return c_locale && std::isfinite(strtod_l(copy.c_str(), nullptr, c_locale));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at `p` (a byte from 0x80 on),
// or 0: no overlong forms, no surrogates, nothing beyond U+10FFFF.
std::size_t utf8_length(const char* p, const char* end) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
    // The bounds test comes before the read, and callers check bytes from left to right, so a
    // sequence cut off by the end of the text gives 0.
    return p + i < end && at(i) >= lo && at(i) <= hi;
  };
  const unsigned c = at(0);
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  // The narrowed second-byte ranges do the exclusions: E0 80 would start an overlong form, ED A0 a
  // surrogate, F0 80 an overlong form and F4 90 a value above U+10FFFF.
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// A strict JSON reader (RFC 8259) over one line that keeps the members a
// Record names and only checks the rest. Every read stays within the text.
class Scanner {
 public:
  Scanner(std::string_view text, Record& out) : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

  // Only whitespace may follow the closing brace, so two objects on one line are refused.
  bool document() {
    skip_ws();
    if (p_ == end_ || *p_ != '{' || !object(0, Slot::None)) return false;
    skip_ws();
    return p_ == end_;
  }

 private:
  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  Text* text_of(Slot slot) {
    switch (slot) {
      case Slot::Event:
        return &out_.event;
      case Slot::Chain:
        return &out_.chain;
      case Slot::Kid:
        return &out_.kid;
      case Slot::Prev:
        return &out_.prev;
      case Slot::DetailMode:
        return &out_.detail_mode;
      case Slot::DetailKid:
        return &out_.detail_kid;
      default:
        return nullptr;
    }
  }

  // A repeated "detail" replaces the one before.
  void detail(bool object) {
    out_.detail_object = object;
    out_.detail_mode = Text{};
    out_.detail_kid = Text{};
  }

  // The slot gets a value that is neither text nor, for "seq", a number.
  void mismatch(Slot slot) {
    // Slot::None matches no branch, so callers can pass any slot without testing it first.
    if (Text* t = text_of(slot)) {
      t->state = Text::State::Wrong;
      t->value.clear();
    } else if (slot == Slot::Seq) {
      out_.seq.reset();
    } else if (slot == Slot::Detail) {
      detail(false);
    }
  }

  // `depth`: the containers open around the value.
  bool value(std::size_t depth, Slot slot) {
    // Expects whitespace to be skipped already. The slot is settled on every path, which lets a
    // later duplicate overwrite an earlier one even when its type is wrong: "seq":5 followed by
    // "seq":"x" leaves seq unset.
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth, slot);
      case '[':
        mismatch(slot);
        return array(depth);
      case '"': {
        Text* t = text_of(slot);
        if (!t) {
          mismatch(slot);
          return string(nullptr);
        }
        // Drops the text of an earlier duplicate, since string appends.
        t->value.clear();
        if (!string(&t->value)) return false;
        t->state = Text::State::Set;
        return true;
      }
      case 't':
        mismatch(slot);
        return literal("true");
      case 'f':
        mismatch(slot);
        return literal("false");
      case 'n':
        mismatch(slot);
        return literal("null");
      default:
        return number(slot);
    }
  }

  bool object(std::size_t depth, Slot slot) {
    ++p_;  // '{'
    // The outermost object has depth 0, so 128 nested containers pass and the 129th is refused.
    // This also bounds the recursion.
    if (depth == kMaxDepth) return false;
    const bool in_detail = slot == Slot::Detail;
    if (in_detail) {
      detail(true);
    } else if (depth > 0) {
      mismatch(slot);
    }
    skip_ws();
    if (eat('}')) return true;
    for (;;) {
      skip_ws();
      if (p_ == end_ || *p_ != '"') return false;
      key_.clear();
      if (!string(&key_)) return false;
      skip_ws();
      if (!eat(':')) return false;
      skip_ws();
      // The key must be turned into a slot before value runs, because a nested object overwrites
      // `key_`. Keys are compared after their escapes are decoded. Names count only at the top
      // level or directly inside the top-level "detail"; anything deeper gets None.
      const Slot member = depth == 0 ? top_slot(key_) : in_detail ? detail_slot(key_) : Slot::None;
      if (!value(depth + 1, member)) return false;
      skip_ws();
      if (eat(',')) continue;
      return eat('}');
    }
  }

  bool array(std::size_t depth) {
    ++p_;  // '['
    if (depth == kMaxDepth) return false;
    skip_ws();
    if (eat(']')) return true;
    for (;;) {
      // After a comma the loop demands another value, so a trailing comma such as [1,] fails.
      skip_ws();
      if (!value(depth + 1, Slot::None)) return false;
      skip_ws();
      if (eat(',')) continue;
      return eat(']');
    }
  }

  bool literal(std::string_view word) {
    // The length is compared first so that the view never reaches past the end. Extra letters, as
    // in "truex", are left for the caller, which finds no comma or closing bracket.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool number(Slot slot) {
    const char* start = p_;
    const bool negative = eat('-');
    if (p_ == end_ || !is_digit(*p_)) return false;
    // A whole number from 1 that fits a signed 64-bit integer, as "seq" must.
    std::uint64_t whole = 0;
    bool fits = true;
    const char* digits = p_;
    // A leading zero stands alone: in 01 the cursor stops at the 1, and the enclosing container
    // refuses it.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        // Tests before multiplying, so `whole` can't overflow. For 9223372036854775807 the last
        // step compares 922337203685477580 with an equal bound and passes; with a final 8 the
        // bound drops by one and `fits` turns false. Later digits are still consumed, because a
        // number too big for "seq" is valid JSON.
        if (whole > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / 10) fits = false;
        if (fits) whole = whole * 10 + d;
        ++p_;
      }
    }
    const auto whole_digits = static_cast<std::size_t>(p_ - digits);
    bool integer = true;
    bool exponent = false;
    if (eat('.')) {
      integer = false;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      exponent = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    // Below 10^300 without an exponent, a number can't overflow.
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    if ((exponent || whole_digits > 300) && !finite_number(text)) return false;
    if (slot == Slot::Seq) {
      // Spelling matters, not only value: 1.0 and 1e0 are valid numbers but leave seq unset, as do
      // 0 and -3.
      const bool ok = integer && !negative && fits && whole >= 1;
      out_.seq = ok ? std::optional<std::size_t>(static_cast<std::size_t>(whole)) : std::nullopt;
    } else {
      mismatch(slot);
    }
    return true;
  }

  // A string from its opening quote; its text is appended to `into` when given.
  bool string(std::string* into) {
    ++p_;  // '"'
    // Start of the plain bytes not yet copied. They are appended in one go at an escape or the
    // closing quote.
    const char* run = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (into) into->append(run, p_);
        ++p_;
        return true;
      }
      // Raw control characters are refused; they must be written as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (into) into->append(run, p_);
        ++p_;
        if (!escape(into)) return false;
        // The next run starts after the escape, whose decoded text is already appended.
        run = p_;
      } else if (c < 0x80) {
        ++p_;
      } else {
        const std::size_t n = utf8_length(p_, end_);
        if (n == 0) return false;
        p_ += n;
      }
    }
    return false;
  }

  bool hex4(std::uint32_t& out) {
    // The cursor moves only once all four digits are valid.
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(p_[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  // The escape after a backslash.
  bool escape(std::string* into) {
    if (p_ == end_) return false;
    char plain = 0;
    switch (*p_) {
      case '"':
      case '\\':
      case '/':
        plain = *p_;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        ++p_;
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        // A low surrogate can't come first, and a high one must be followed at once by an escaped
        // low one. For D83D and DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (into) orv_core::utf8::append(*into, static_cast<char32_t>(cp));
        // hex4 has already moved past the digits, so this path skips the shared step below.
        return true;
      }
      default:
        return false;
    }
    ++p_;
    if (into) into->push_back(plain);
    return true;
  }

  const char* p_;
  const char* end_;
  Record& out_;
  // One buffer reused for the keys of all objects, at every depth.
  std::string key_;
};

}  // namespace

// The scanner points into `line` and writes to `out`, so it must not outlive either; here it lasts
// for one expression.
std::optional<Record> read(std::string_view line) {
  Record out;
  if (!Scanner(line, out).document()) return std::nullopt;
  return out;
}

}  // namespace orv_log::record
