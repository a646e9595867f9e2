#include "orv_core/wiped_json.hpp"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "orv_core/utf8.hpp"

namespace orv_core::wiped {
namespace {

std::atomic<ReleaseHook> g_hook{nullptr};

constexpr int kMaxDepth = 128;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(Text& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void set_release_hook(ReleaseHook hook) noexcept { g_hook.store(hook); }

void notify_release(const void* data, std::size_t size) noexcept {
  if (auto hook = g_hook.load()) hook(data, size);
}

void wipe(Text& text) noexcept {
  wipe(text.data(), text.capacity());
  text.clear();
}

Value Value::string(std::string_view text) {
  Value v(Kind::String);
  v.text_.assign(text);
  return v;
}

Value::~Value() { wipe(text_); }

const Value* Value::find(std::string_view key) const {
  for (const auto& m : members_)
    if (std::string_view(m.key) == key) return &m.value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind_ != Kind::Number) return std::nullopt;
  std::uint64_t v = 0;
  const char* end = text_.data() + text_.size();
  auto [p, ec] = std::from_chars(text_.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (kind_ != Kind::Number) return std::nullopt;
  std::int64_t v = 0;
  const char* end = text_.data() + text_.size();
  auto [p, ec] = std::from_chars(text_.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Value, ParseError> document() {
    Value v;
    skip();
    if (!value(v, 0)) return std::unexpected(error_);
    skip();
    if (i_ != s_.size()) {
      fail("unexpected text after the value");
      return std::unexpected(error_);
    }
    return v;
  }

 private:
  bool fail(const char* what) {
    error_.message = std::string(what) + " at byte " + std::to_string(i_);
    error_.offset = i_;
    return false;
  }

  void skip() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return fail("invalid literal");
    i_ += word.size();
    return true;
  }

  bool value(Value& out, int depth) {
    if (i_ >= s_.size()) return fail("unexpected end of input");
    switch (s_[i_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out.kind_ = Value::Kind::String;
        return string(out.text_);
      case 't':
        out.kind_ = Value::Kind::Bool;
        out.flag_ = true;
        return literal("true");
      case 'f':
        out.kind_ = Value::Kind::Bool;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        out.kind_ = Value::Kind::Number;
        return number(out.text_);
    }
  }

  bool object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    out.kind_ = Value::Kind::Object;
    ++i_;
    skip();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      skip();
      if (i_ >= s_.size() || s_[i_] != '"') return fail("expected a key");
      Member& m = out.members_.emplace_back();
      if (!string(m.key)) return false;
      skip();
      if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':'");
      ++i_;
      skip();
      if (!value(m.value, depth)) return false;
      skip();
      if (i_ >= s_.size()) return fail("unexpected end of input");
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] != '}') return fail("expected ',' or '}'");
      ++i_;
      break;
    }
    if (has_repeats(out.members_)) {
      i_ -= 1;
      return fail("repeated key");
    }
    return true;
  }

  // Checked once the object is whole: small objects pair by pair, larger ones
  // in n log n through views into keys that no longer move.
  static bool has_repeats(const Value::Object& members) {
    constexpr std::size_t kScanLimit = 12;
    if (members.size() <= kScanLimit) {
      for (std::size_t a = 1; a < members.size(); ++a) {
        for (std::size_t b = 0; b < a; ++b) {
          if (members[a].key == members[b].key) return true;
        }
      }
      return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(members.size());
    for (const auto& m : members) keys.emplace_back(m.key);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  bool array(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    out.kind_ = Value::Kind::Array;
    ++i_;
    skip();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      skip();
      if (!value(out.items_.emplace_back(), depth)) return false;
      skip();
      if (i_ >= s_.size()) return fail("unexpected end of input");
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] != ']') return fail("expected ',' or ']'");
      ++i_;
      return true;
    }
  }

  bool hex4(char32_t& out) {
    if (i_ + 4 > s_.size()) return fail("short unicode escape");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(s_[i_ + static_cast<std::size_t>(k)]);
      if (d < 0) return fail("bad unicode escape");
      out = out * 16 + static_cast<char32_t>(d);
    }
    i_ += 4;
    return true;
  }

  bool string(Text& out) {
    ++i_;  // the opening quote
    // Copy unescaped runs whole; check UTF-8 over the runs of raw bytes.
    for (;;) {
      std::size_t run = i_;
      while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' &&
             static_cast<unsigned char>(s_[run]) >= 0x20)
        ++run;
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
      const char e = s_[i_++];
      switch (e) {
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
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
  }

  bool digits() {
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  bool number(Text& out) {
    const std::size_t from = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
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
    out.assign(s_.substr(from, i_ - from));
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  ParseError error_;
};

std::expected<Value, ParseError> parse(std::string_view text) { return Parser(text).document(); }

namespace {

void write_string(std::string_view text, Text& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (u < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

void write(const Value& value, Text& out) {
  switch (value.kind()) {
    case Value::Kind::Null: out.append("null"); break;
    case Value::Kind::Bool: out.append(value.boolean() ? "true" : "false"); break;
    case Value::Kind::Number: out.append(value.text()); break;
    case Value::Kind::String: write_string(value.text(), out); break;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write(item, out);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : value.members()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(m.key, out);
        out.push_back(':');
        write(m.value, out);
      }
      out.push_back('}');
      break;
    }
  }
}

void wipe_strings(Value& value) noexcept {
  switch (value.kind()) {
    case Value::Kind::String: wipe(value.text()); break;
    case Value::Kind::Array:
      for (auto& item : value.items()) wipe_strings(item);
      break;
    case Value::Kind::Object:
      for (auto& m : value.members()) wipe_strings(m.value);
      break;
    default: break;
  }
}

}  // namespace orv_core::wiped
