/*
 * Reads and writes JSON whose text is overwritten in memory before it is let go. parse() runs a
 * recursive descent over the input and builds a tree of Values, each of which wipes its own text
 * when destroyed; write() turns a tree back into compact JSON. Numbers stay as the text that was
 * read until as_u64() or as_i64() converts them. A release hook, shared by the whole process, can
 * be told of memory being released.
 */
#include "orv_core/wiped_json.hpp"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string>
#include <vector>

#include "json_scan.hpp"

namespace orv_core::wiped {
namespace {

// Atomic, so that setting the hook and calling it may happen on different threads.
std::atomic<ReleaseHook> g_hook{nullptr};

}  // namespace

// explicit_bzero is not optimised away, as a plain memset just before a release could be.
void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void set_release_hook(ReleaseHook hook) noexcept { g_hook.store(hook); }

void notify_release(const void* data, std::size_t size) noexcept {
  if (auto hook = g_hook.load()) hook(data, size);
}

// Covers the capacity and not just the size, since bytes of an earlier, longer content may still
// lie past the end.
void wipe(Text& text) noexcept {
  wipe(text.data(), text.capacity());
  text.clear();
}

Value Value::string(std::string_view text) {
  Value v(Kind::String);
  v.text_.assign(text);
  return v;
}

Value::Value() = default;
Value::Value(Kind kind) : kind_(kind) {}
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(Value&&) noexcept = default;
// Wipes only this value's own text; nested items and members are destroyed afterwards and wipe
// theirs in the same way.
Value::~Value() { wipe(text_); }

// Linear search that returns the first match, or null if there is none. The pointer leads into
// members_, so adding members can invalidate it.
const Value* Value::find(std::string_view key) const {
  for (const auto& m : members_)
    if (std::string_view(m.key) == key) return &m.value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

// Succeeds only if the whole text is an integer in range: "42" gives 42, while "-1", "1.0", "1e3"
// and 18446744073709551616 give nullopt.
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

class Parser : json_scan::Scanner {
 public:
  explicit Parser(std::string_view text) : Scanner(text) {}

  // Accepts exactly one value. On failure i_ still stands where parsing stopped and becomes the
  // error position.
  std::expected<Value, ParseError> document() {
    Value v;
    skip();
    if (value(v, 0)) {
      skip();
      if (i_ == s_.size()) return v;
      fail("unexpected text after the value");
    }
    return std::unexpected(ParseError{std::string(what_) + " at byte " + std::to_string(i_), i_});
  }

 private:
  // out must be freshly made: null sets no kind and false sets no flag, so both rely on the
  // defaults. depth counts the containers around the value, so [[1]] reaches array() with 1 and
  // then 2, and the limit there bounds the recursion.
  bool value(Value& out, std::size_t depth) {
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
      default: {
        out.kind_ = Value::Kind::Number;
        std::string_view digits;
        if (!number(digits)) return false;
        out.text_.assign(digits);
        return true;
      }
    }
  }

  bool object(Value& out, std::size_t depth) {
    if (depth > json_scan::kMaxDepth) return fail("nesting too deep");
    out.kind_ = Value::Kind::Object;
    if (opens_empty('}')) return true;
    for (bool more = true; more;) {
      skip();
      if (i_ >= s_.size() || s_[i_] != '"') return fail("expected a key");
      // Key and value are parsed straight into their final place instead of being moved in later.
      // The reference stays valid because parsing the value grows only the nested containers, not
      // this member list.
      Member& m = out.members_.emplace_back();
      if (!string(m.key)) return false;
      skip();
      if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':'");
      ++i_;
      skip();
      if (!value(m.value, depth)) return false;
      if (!after_item('}', more)) return false;
    }
    if (has_repeats(out.members_)) {
      // The closing brace has already been consumed; stepping back makes the error point at it.
      i_ -= 1;
      return fail("repeated key");
    }
    return true;
  }

  // Checked once the object is whole: small objects pair by pair, larger ones
  // in n log n through views into keys that no longer move.
  static bool has_repeats(const Value::Object& members) {
    // Up to 12 members this costs at most 66 comparisons and no allocation.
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

  bool array(Value& out, std::size_t depth) {
    if (depth > json_scan::kMaxDepth) return fail("nesting too deep");
    out.kind_ = Value::Kind::Array;
    if (opens_empty(']')) return true;
    for (bool more = true; more;) {
      skip();
      // The new item is created before its value is parsed, so a failure leaves a half-built item
      // in out; document() then discards the whole tree.
      if (!value(out.items_.emplace_back(), depth)) return false;
      if (!after_item(']', more)) return false;
    }
    return true;
  }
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

// Appends to out without clearing it. Members keep their stored order and numbers their original
// spelling, so 1.50 is written as 1.50.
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

// Empties every string value in place and keeps the shape of the tree. Keys, numbers and booleans
// stay as they are.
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
