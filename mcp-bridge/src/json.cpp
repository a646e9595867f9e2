#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vmcp::json {

const Value* Value::find(std::string_view key) const {
  const auto* o = std::get_if<Object>(&v);
  if (!o) return nullptr;
  for (const auto& m : *o) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::optional<std::string_view> Value::text(std::string_view key) const {
  const Value* m = find(key);
  if (!m) return std::nullopt;
  const auto* s = std::get_if<std::string>(&m->v);
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

std::optional<std::int64_t> Value::as_int() const {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v); u && *u <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  std::optional<Value> run() {
    auto v = value(0);
    if (!v) return std::nullopt;
    ws();
    if (p_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  void ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  bool lit(std::string_view w) {
    if (t_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  std::optional<Value> value(int depth) {
    if (depth > 128) return std::nullopt;
    ws();
    if (p_ >= t_.size()) return std::nullopt;
    const char c = t_[p_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      return Value(std::move(*s));
    }
    if (lit("null")) return Value(nullptr);
    if (lit("true")) return Value(true);
    if (lit("false")) return Value(false);
    return number();
  }

  std::optional<Value> object(int depth) {
    ++p_;
    Value::Object out;
    ws();
    if (p_ < t_.size() && t_[p_] == '}') {
      ++p_;
      return Value(std::move(out));
    }
    for (;;) {
      ws();
      if (p_ >= t_.size() || t_[p_] != '"') return std::nullopt;
      auto key = string();
      if (!key) return std::nullopt;
      ws();
      if (p_ >= t_.size() || t_[p_] != ':') return std::nullopt;
      ++p_;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      out.push_back(Member{std::move(*key), std::move(*v)});
      ws();
      if (p_ >= t_.size()) return std::nullopt;
      if (t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (t_[p_] != '}') return std::nullopt;
      ++p_;
      return Value(std::move(out));
    }
  }

  std::optional<Value> array(int depth) {
    ++p_;
    Value::Array out;
    ws();
    if (p_ < t_.size() && t_[p_] == ']') {
      ++p_;
      Value v;
      v.v = std::move(out);
      return v;
    }
    for (;;) {
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
      ws();
      if (p_ >= t_.size()) return std::nullopt;
      if (t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (t_[p_] != ']') return std::nullopt;
      ++p_;
      Value r;
      r.v = std::move(out);
      return r;
    }
  }

  std::optional<unsigned> hex4() {
    if (t_.size() - p_ < 4) return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<std::string> string() {
    ++p_;
    std::string out;
    for (;;) {
      if (p_ >= t_.size()) return std::nullopt;
      const char c = t_[p_];
      if (c == '"') {
        ++p_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        ++p_;
        continue;
      }
      ++p_;
      if (p_ >= t_.size()) return std::nullopt;
      const char e = t_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::nullopt;
          std::uint32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!lit("\\u")) return std::nullopt;
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return std::nullopt;
      }
    }
    if (!valid_utf8(out)) return std::nullopt;
    return out;
  }

  std::optional<Value> number() {
    const std::size_t start = p_;
    bool neg = false;
    if (p_ < t_.size() && t_[p_] == '-') {
      neg = true;
      ++p_;
    }
    auto digits = [&] {
      const std::size_t s = p_;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
      return p_ - s;
    };
    const std::size_t int_start = p_;
    const std::size_t n = digits();
    if (n == 0 || (n > 1 && t_[int_start] == '0')) return std::nullopt;
    bool fraction = false;
    if (p_ < t_.size() && t_[p_] == '.') {
      ++p_;
      if (digits() == 0) return std::nullopt;
      fraction = true;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (digits() == 0) return std::nullopt;
      fraction = true;
    }
    const std::string_view text = t_.substr(start, p_ - start);
    if (!fraction) {
      if (neg) {
        std::int64_t i = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), i);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(i);
      } else {
        std::uint64_t u = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), u);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(u);
      }
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ptr != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
    Value v;
    v.v = d;
    return v;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

void dump_string(std::string_view s, std::string& out) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::optional<Value> parse(std::string_view text) { return Parser(text).run(); }

void dump_to(const Value& value, std::string& out) {
  struct Visit {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { out += std::to_string(i); }
    void operator()(std::uint64_t u) const { out += std::to_string(u); }
    void operator()(double d) const {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
    }
    void operator()(const std::string& s) const { dump_string(s, out); }
    void operator()(const Value::Array& a) const {
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        dump_to(a[i], out);
      }
      out += ']';
    }
    void operator()(const Value::Object& o) const {
      out += '{';
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out += ',';
        dump_string(o[i].key, out);
        out += ':';
        dump_to(o[i].value, out);
      }
      out += '}';
    }
  };
  std::visit(Visit{out}, value.v);
}

std::string dump(const Value& value) {
  std::string out;
  dump_to(value, out);
  return out;
}

}  // namespace vmcp::json
