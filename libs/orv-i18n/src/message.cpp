// The message text syntax: "{name}", "{name:을를}" and "{name:을를!}",
// "{n, plural, =0 {...} one {# x} other {# xs}}", apostrophe quoting and the
// tags <b>, <code>, <kbd>, <link>. Anything that does not parse is literal.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orv_i18n/josa.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "utf.hpp"

namespace orv_i18n::message {
namespace {

struct Node;
using Nodes = std::vector<Node>;

struct Text {
  std::u32string text;
};
struct Argument {
  std::string name;
  std::optional<josa::Pair> particle;
  bool particle_only = false;
};
struct CountMark {};
struct Option {
  std::string key;
  Nodes nodes;
};
struct Plural {
  std::string name;
  std::vector<Option> options;
};
struct Tag {
  std::string_view name;
  Nodes children;
};
struct Node {
  std::variant<Text, Argument, CountMark, Plural, Tag> v;
};

struct Context {
  std::string_view open_tag;  // empty: none
  bool in_braces = false;
  bool in_plural = false;
};

constexpr std::array<std::string_view, 4> kTags{"b", "code", "kbd", "link"};

// Parsing recurses once per level of brace forms and tags; catalogue texts
// nest two or three. Deeper nesting fails the forms around it (they read as
// literal text); tags outside any form stay literal from this depth on.
constexpr std::size_t kMaxDepth = 32;

bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }

// Literal characters gathered between nodes; adjacent literals always form one
// text node.
class Builder {
 public:
  void lit(char32_t c) { pending_.push_back(c); }
  void lit(std::u32string_view s) { pending_.append(s); }
  void node(Node n) {
    if (auto* t = std::get_if<Text>(&n.v)) {
      pending_.append(t->text);
      return;
    }
    flush();
    out_.push_back(std::move(n));
  }
  void nodes(Nodes ns) {
    for (auto& n : ns) node(std::move(n));
  }
  Nodes finish() {
    flush();
    return std::move(out_);
  }

 private:
  void flush() {
    if (!pending_.empty()) out_.push_back(Node{Text{std::move(pending_)}});
    pending_.clear();
  }
  std::u32string pending_;
  Nodes out_;
};

class Parser {
 public:
  explicit Parser(std::u32string_view s) : s_(s) {}

  Nodes seq(const Context& ctx) {
    Builder b;
    while (i_ < s_.size() && !(abandoned_ && ctx.in_braces)) {
      const char32_t c = s_[i_];
      if (c == U'\'') {
        quote(b);
      } else if (c == U'{') {
        if (auto n = brace_at(i_)) {
          b.node(std::move(*n));
        } else {
          ++i_;
          b.lit(U'{');
        }
      } else if (c == U'}') {
        if (ctx.in_braces) break;
        b.lit(c);
        ++i_;
      } else if (c == U'<') {
        if (!ctx.open_tag.empty() && reads_close(ctx.open_tag)) break;
        if (!tag(ctx, b)) {
          b.lit(c);
          ++i_;
        }
      } else if (c == U'#' && ctx.in_plural) {
        b.node(Node{CountMark{}});
        ++i_;
      } else {
        b.lit(c);
        ++i_;
      }
    }
    return b.finish();
  }

  // One brace form at "{"; on success the position moves past it. Its result
  // depends on the position alone, so it is remembered: a failed form makes
  // the enclosing text be read again, which would otherwise repeat the work
  // of every form nested in it.
  //
  // A form that fails because the text ended fails every form around it as
  // well: each of those still needs a "}" that the text no longer holds. They
  // are all abandoned at once, so that an unclosed form is not read again at
  // every level of nesting. Nesting too deep abandons them in the same way.
  std::optional<Node> brace_at(std::size_t at) {
    if (const auto it = memo_.find(at); it != memo_.end()) {
      if (!it->second) return std::nullopt;
      i_ = it->second->second;
      return it->second->first;
    }
    if (depth_ == kMaxDepth) {
      // Not remembered: met again with fewer forms around it, it may parse.
      abandoned_ = forms_ > 0;
      return std::nullopt;
    }
    ++depth_;
    ++forms_;
    i_ = at;
    std::optional<Node> n = brace();
    --depth_;
    --forms_;
    if (n) {
      memo_.emplace(at, std::pair(*n, i_));
    } else {
      if (i_ >= s_.size()) abandoned_ = true;
      if (forms_ == 0) abandoned_ = false;
      memo_.emplace(at, std::nullopt);
      i_ = at;
    }
    return n;
  }

  // One brace form at "{"; on failure the position is unspecified (the end
  // of the text when the text ran out).
  std::optional<Node> brace() {
    ++i_;
    skip_spaces();
    if (i_ >= s_.size() || !(is_ascii_alpha(s_[i_]) || s_[i_] == U'_')) return std::nullopt;
    std::string name;
    while (i_ < s_.size() && (is_ascii_alpha(s_[i_]) || is_ascii_digit(s_[i_]) || s_[i_] == U'_')) {
      name.push_back(static_cast<char>(s_[i_]));
      ++i_;
    }
    skip_spaces();
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] == U'}') {
      ++i_;
      return Node{Argument{std::move(name), std::nullopt, false}};
    }
    if (s_[i_] == U':') return particle(std::move(name));
    if (s_[i_] == U',') return plural(std::move(name));
    return std::nullopt;
  }

 private:
  void quote(Builder& b) {
    const char32_t next = i_ + 1 < s_.size() ? s_[i_ + 1] : U'\0';
    if (next == U'\'') {
      b.lit(U'\'');
      i_ += 2;
      return;
    }
    if (next != U'{' && next != U'}' && next != U'<') {
      b.lit(U'\'');
      ++i_;
      return;
    }
    ++i_;
    while (i_ < s_.size()) {
      if (s_[i_] == U'\'') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == U'\'') {
          b.lit(U'\'');
          i_ += 2;
          continue;
        }
        ++i_;
        return;
      }
      b.lit(s_[i_]);
      ++i_;
    }
  }

  bool reads(std::string_view ascii, std::size_t at) const {
    if (at + ascii.size() > s_.size()) return false;
    for (std::size_t k = 0; k < ascii.size(); ++k) {
      if (s_[at + k] != static_cast<unsigned char>(ascii[k])) return false;
    }
    return true;
  }

  bool reads_close(std::string_view name) const {
    return reads("</", i_) && reads(name, i_ + 2) && reads(">", i_ + 2 + name.size());
  }

  // An opening tag at "<": a tag node when its closing tag follows the
  // contents, else the opening text followed by the contents as literals.
  bool tag(const Context& ctx, Builder& b) {
    for (std::string_view name : kTags) {
      if (!(reads(name, i_ + 1) && reads(">", i_ + 1 + name.size()))) continue;
      if (depth_ == kMaxDepth) {
        abandoned_ = forms_ > 0;
        return false;
      }
      i_ += name.size() + 2;
      ++depth_;
      Nodes inner = seq(Context{name, ctx.in_braces, ctx.in_plural});
      --depth_;
      if (abandoned_ && ctx.in_braces) return true;
      if (reads_close(name)) {
        i_ += name.size() + 3;
        b.node(Node{Tag{name, std::move(inner)}});
      } else {
        b.lit(U'<');
        for (char ch : name) b.lit(static_cast<char32_t>(ch));
        b.lit(U'>');
        b.nodes(std::move(inner));
      }
      return true;
    }
    return false;
  }

  // A particle pair between white space and an optional "!", then "}": read
  // forwards, so that a long text after an unfinished form is not searched
  // again by every form before it.
  std::optional<Node> particle(std::string name) {
    ++i_;
    skip_whitespace();
    const std::size_t pair_at = i_;
    while (i_ < s_.size() && i_ - pair_at < 2 && s_[i_] != U'}') ++i_;
    const auto pair = josa::parse_pair(orv_core::utf8::from_code_points(s_.substr(pair_at, i_ - pair_at)));
    skip_whitespace();
    bool only = false;
    if (i_ < s_.size() && s_[i_] == U'!') {
      only = true;
      ++i_;
      skip_whitespace();
    }
    if (i_ >= s_.size()) return std::nullopt;  // no "}": the text ran out
    if (!pair || s_[i_] != U'}') return std::nullopt;
    ++i_;
    return Node{Argument{std::move(name), pair, only}};
  }

  std::optional<Node> plural(std::string name) {
    ++i_;
    skip_spaces();
    if (!reads("plural", i_)) return std::nullopt;
    i_ += 6;
    skip_spaces();
    if (i_ >= s_.size() || s_[i_] != U',') return std::nullopt;
    ++i_;
    Plural p{std::move(name), {}};
    for (;;) {
      skip_whitespace();
      if (i_ >= s_.size()) return std::nullopt;
      if (s_[i_] == U'}') {
        ++i_;
        for (const auto& o : p.options) {
          if (o.key == "other") return Node{std::move(p)};
        }
        return std::nullopt;
      }
      std::string key;
      if (s_[i_] == U'=') {
        key.push_back('=');
        ++i_;
        while (i_ < s_.size() && is_ascii_digit(s_[i_])) key.push_back(static_cast<char>(s_[i_++]));
        if (key.size() == 1) return std::nullopt;
      } else {
        while (i_ < s_.size() && is_ascii_lower(s_[i_])) key.push_back(static_cast<char>(s_[i_++]));
        if (key.empty()) return std::nullopt;
      }
      skip_whitespace();
      if (i_ >= s_.size() || s_[i_] != U'{') return std::nullopt;
      ++i_;
      Nodes body = seq(Context{{}, true, true});
      if (abandoned_) {
        i_ = s_.size();
        return std::nullopt;
      }
      if (i_ >= s_.size() || s_[i_] != U'}') return std::nullopt;
      ++i_;
      bool replaced = false;
      for (auto& o : p.options) {
        if (o.key == key) {
          o.nodes = std::move(body);
          replaced = true;
          break;
        }
      }
      if (!replaced) p.options.push_back(Option{std::move(key), std::move(body)});
    }
  }

  void skip_spaces() {
    while (i_ < s_.size() && s_[i_] == U' ') ++i_;
  }
  void skip_whitespace() {
    while (i_ < s_.size() && is_js_space(s_[i_])) ++i_;
  }

  std::u32string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;  // brace forms and tags open
  std::size_t forms_ = 0;  // brace forms open
  bool abandoned_ = false;  // every open form fails
  std::unordered_map<std::size_t, std::optional<std::pair<Node, std::size_t>>> memo_;
};

// A decimal number: optional sign, digits with an optional point, optional
// exponent. Infinity and not-a-number words are rejected like any other
// text, since a count must be finite anyway.
std::optional<double> parse_count(std::string_view t) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::size_t body = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    bool neg_exp = false;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) neg_exp = t[j++] == '-';
    const std::size_t exp_start = j;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') {
      if (exponent < 100000) exponent = exponent * 10 + (t[j] - '0');
      ++j;
    }
    if (j == exp_start) return std::nullopt;
    if (neg_exp) exponent = -exponent;
    i = j;
  }
  if (i != t.size()) return std::nullopt;

  double value = 0;
  const auto [ptr, ec] = std::from_chars(t.data() + body, t.data() + t.size(), value);
  if (ptr != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity (not a count); underflow as zero. The decimal
    // magnitude tells which: the position of the first non-zero digit.
    const std::string_view digits = t.substr(body);
    long magnitude = 0;
    bool seen_point = false, found = false;
    for (char ch : digits) {
      if (ch == '.') {
        seen_point = true;
        continue;
      }
      if (ch < '0' || ch > '9') break;
      if (!seen_point) {
        if (found || ch != '0') ++magnitude;
        found = found || ch != '0';
      } else if (!found) {
        if (ch != '0') {
          found = true;
        } else {
          --magnitude;
        }
      }
    }
    if (magnitude + exponent > 0) return std::nullopt;
    value = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string_view find_arg(const ArgMap& args, const std::string& name, bool& found) {
  const auto it = args.find(name);
  found = it != args.end();
  return found ? std::string_view(it->second) : std::string_view();
}

bool language_has_one(std::string_view lang) {
  static constexpr std::array<std::string_view, 6> kNoOne{"ko", "ja", "zh", "vi", "th", "id"};
  for (auto l : kNoOne) {
    if (l == lang) return false;
  }
  return true;
}

void render(const Nodes& nodes, const ArgMap& args, std::string_view lang,
            std::optional<double> count, std::string& out);

void render_plural(const Plural& p, const ArgMap& args, std::string_view lang, std::string& out) {
  bool found = false;
  const std::string_view raw = find_arg(args, p.name, found);
  const auto placeholder = [&] { out.append("{").append(p.name).append("}"); };
  if (!found) return placeholder();
  const std::u32string wide = utf::decode(raw);
  std::size_t lo = 0, hi = wide.size();
  while (lo < hi && is_js_space(wide[lo])) ++lo;
  while (hi > lo && is_js_space(wide[hi - 1])) --hi;
  const std::string trimmed = orv_core::utf8::from_code_points(std::u32string_view(wide).substr(lo, hi - lo));
  std::optional<double> n = trimmed.empty() ? std::optional<double>(0.0) : parse_count(trimmed);
  if (!n || !std::isfinite(*n)) return placeholder();

  const std::string exact = "=" + js_string(*n);
  const std::string_view category = (language_has_one(lang) && *n == 1.0) ? "one" : "other";
  const Option* chosen = nullptr;
  for (const auto& o : p.options) {
    if (o.key == exact) chosen = &o;
  }
  if (!chosen) {
    for (const auto& o : p.options) {
      if (o.key == category) chosen = &o;
    }
  }
  if (!chosen) {
    for (const auto& o : p.options) {
      if (o.key == "other") chosen = &o;
    }
  }
  if (chosen) render(chosen->nodes, args, lang, *n, out);
}

void render(const Nodes& nodes, const ArgMap& args, std::string_view lang,
            std::optional<double> count, std::string& out) {
  for (const Node& node : nodes) {
    if (const auto* t = std::get_if<Text>(&node.v)) {
      for (char32_t c : t->text) utf::append(out, c);
    } else if (const auto* a = std::get_if<Argument>(&node.v)) {
      bool found = false;
      const std::string_view value = find_arg(args, a->name, found);
      if (!found) {
        out.append("{").append(a->name);
        if (a->particle) {
          out.append(":").append(josa::pair_text(*a->particle));
          if (a->particle_only) out.append("!");
        }
        out.append("}");
      } else {
        if (!a->particle || !a->particle_only) out.append(value);
        if (a->particle) out.append(josa::josa(value, *a->particle));
      }
    } else if (std::holds_alternative<CountMark>(node.v)) {
      if (count) {
        out.append(js_string(*count));
      } else {
        out.push_back('#');
      }
    } else if (const auto* p = std::get_if<Plural>(&node.v)) {
      render_plural(*p, args, lang, out);
    } else if (const auto* g = std::get_if<Tag>(&node.v)) {
      render(g->children, args, lang, count, out);
    }
  }
}

}  // namespace

bool is_js_space(char32_t c) { return josa::is_js_space(c); }

std::string format(std::string_view text, const ArgMap& args, std::string_view language) {
  const std::u32string wide = utf::decode(text);
  Parser parser(wide);
  const Nodes nodes = parser.seq(Context{});
  std::string out;
  out.reserve(text.size());
  render(nodes, args, language, std::nullopt, out);
  return out;
}

std::string js_string(double number) {
  if (number == 0 || !std::isfinite(number)) {
    if (number == 0) return "0";
    if (std::isnan(number)) return "NaN";
    return number > 0 ? "Infinity" : "-Infinity";
  }
  // Shortest round-trip digits in scientific form, then written positionally.
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), number,
                                 std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const std::size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  std::string out;
  if (mant.front() == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char ch : mant) {
    if (ch != '.') digits.push_back(ch);
  }
  // The value is 0.d1d2d3... times 10^(exp10 + 1).
  const long point = static_cast<long>(exp10) + 1;
  const auto ndig = static_cast<long>(digits.size());
  if (point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (point >= ndig) {
    out.append(digits).append(static_cast<std::size_t>(point - ndig), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point))
        .append(".")
        .append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

}  // namespace orv_i18n::message
