#include "orv_core/json.hpp"

#include <fmt/format.h>

#include "orv_core/jsjson.hpp"
#include "orv_core/wiped_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv_core::json {
namespace {

// Nesting deeper than this is refused: every consumer of a document (writer,
// comparison, stores) walks it recursively, and input comes from outside.
constexpr std::size_t kMaxDepth = 128;

// Objects up to this size are compared by scanning, larger ones by an index.
constexpr std::size_t kScanLimit = 16;

// A byte iterator that publishes how far the lexer has read, so that errors
// raised from the SAX callbacks (which get no position) can still name one.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char** sink) : p_(p), sink_(sink) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    *sink_ = ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  const char** sink_;
};

// nlohmann's message is "[json.exception.<kind>.<id>] parse error at line L,
// column C: <description>; last read: '<token>'". Keep the description only:
// the position is added in our own form and the token can be a whole string.
std::string description(std::string_view what) {
  if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
    what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != what.npos) what.remove_prefix(colon + 2);
  }
  if (auto token = what.find("; last read: "); token != what.npos) what = what.substr(0, token);
  // "number overflow parsing '<token>'": the token can be arbitrarily long.
  if (what.starts_with("number overflow")) return "number out of range";
  return std::string(what);
}

// Line and column (both from 1, columns in bytes) of the byte at `offset`.
ParseError located(std::string_view text, std::size_t offset, std::string_view what) {
  offset = std::min(offset, text.size());
  const auto before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const auto nl = before.rfind('\n');
  const std::size_t column = nl == before.npos ? offset + 1 : offset - nl;
  return {fmt::format("{} at line {} column {}", what, line, column), line, column};
}

class Builder {
 public:
  Builder(std::string_view text, bool strict, const char* const* cursor)
      : text_(text), strict_(strict), cursor_(cursor) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
  bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return scalar(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Frame& frame = stack_.back();
    // ordered_json looks keys up by a linear scan; the frame's own index keeps
    // an object of n keys at O(n) instead of O(n^2).
    if (const auto seen = frame.index.find(k); seen != frame.index.end()) {
      if (strict_) {
        std::string what = "duplicate key ";
        jsjson::write_str(what, k);
        fail(what);
        return false;
      }
      // A repeated key keeps its first position and takes the later value.
      member_ = &(frame.members().begin() + static_cast<std::ptrdiff_t>(seen->second))->second;
      return true;
    }
    auto& members = frame.members();
    members.emplace_back(k, Json());
    member_ = &members.back().second;
    frame.index.emplace(std::move(k), members.size() - 1);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& e) {
    // `position` counts the bytes read, the offending one included.
    error_ = located(text_, position == 0 ? 0 : position - 1, description(e.what()));
    return false;
  }

  Json take() { return std::move(root_); }
  const std::optional<ParseError>& error() const { return error_; }

 private:
  // An open array or object; objects carry their keys' positions.
  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;

    Json::object_t& members() { return value->get_ref<Json::object_t&>(); }
  };

  Json* put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back().value;
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool scalar(Json v) {
    put(std::move(v));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() == kMaxDepth) {
      fail("recursion limit exceeded");
      return false;
    }
    stack_.push_back(Frame{put(std::move(container)), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // An error found by us rather than by the lexer: the last byte read is the
  // end of the offending key or the opening bracket.
  void fail(std::string_view what) {
    const auto read = static_cast<std::size_t>(*cursor_ - text_.data());
    error_ = located(text_, read == 0 ? 0 : read - 1, what);
  }

  std::string_view text_;
  bool strict_;
  const char* const* cursor_;
  Json root_;
  std::vector<Frame> stack_;
  Json* member_ = nullptr;
  std::optional<ParseError> error_;
};

std::expected<Json, ParseError> run(std::string_view text, bool strict) {
  // The lexer would skip a byte-order mark silently; a document must not
  // start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(located(text, 0, "expected value"));

  const char* cursor = text.data();
  Builder builder(text, strict, &cursor);
  bool ok = false;
  try {
    ok = Json::sax_parse(CountingIterator(text.data(), &cursor),
                         CountingIterator(text.data() + text.size(), &cursor), &builder);
  } catch (const Json::exception& e) {
    return std::unexpected(located(text, static_cast<std::size_t>(cursor - text.data()),
                                   description(e.what())));
  }
  if (builder.error()) return std::unexpected(*builder.error());
  if (!ok) return std::unexpected(located(text, text.size(), "invalid JSON"));
  return builder.take();
}

// The number a literal stands for, typed as parse() types it; false when it
// is beyond a double's range.
bool number_of(const wiped::Text& literal, Json& out) {
  const char* begin = literal.data();
  const char* end = begin + literal.size();
  if (literal.find_first_of(".eE") == wiped::Text::npos) {
    if (literal.starts_with('-')) {
      std::int64_t v = 0;
      if (std::from_chars(begin, end, v).ec == std::errc()) {
        out = Json(static_cast<Json::number_integer_t>(v));
        return true;
      }
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(begin, end, v).ec == std::errc()) {
        out = Json(static_cast<Json::number_unsigned_t>(v));
        return true;
      }
    }
  }
  double d = 0;
  if (std::from_chars(begin, end, d).ec == std::errc::result_out_of_range) {
    // Overflow is refused, underflow reads as the nearest double, as strtod has it.
    const wiped::Text terminated(literal);
    d = std::strtod(terminated.c_str(), nullptr);
  }
  if (!std::isfinite(d)) return false;
  out = Json(d);
  return true;
}

// Builds `out` from the wiped tree, each container reserved at its size: a
// grown vector of ordered_json members copies them and frees the old copies.
bool build(const wiped::Value& in, Json& out) {
  using Kind = wiped::Value::Kind;
  switch (in.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: out = Json(in.boolean()); return true;
    case Kind::Number: return number_of(in.text(), out);
    case Kind::String: out = Json(Json::string_t(in.text().data(), in.text().size())); return true;
    case Kind::Array: {
      out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(in.items().size());
      for (const auto& item : in.items()) {
        if (!build(item, items.emplace_back())) return false;
      }
      return true;
    }
    case Kind::Object: {
      out = Json::object();
      // The vector beneath: the map's own emplace would scan for the key,
      // and keys arrive unique.
      auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      members.reserve(in.members().size());
      for (const auto& m : in.members()) {
        auto& slot = members.emplace_back(std::piecewise_construct, std::forward_as_tuple(m.key.data(), m.key.size()),
                                          std::forward_as_tuple());
        if (!build(m.value, slot.second)) return false;
      }
      return true;
    }
  }
  return true;
}

bool same_number(const Json& a, const Json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    return a.is_number_float() && b.is_number_float() &&
           a.get_ref<const Json::number_float_t&>() == b.get_ref<const Json::number_float_t&>();
  }
  // Both are integers, held signed or unsigned.
  const bool a_neg = a.is_number_integer() && !a.is_number_unsigned() &&
                     a.get_ref<const Json::number_integer_t&>() < 0;
  const bool b_neg = b.is_number_integer() && !b.is_number_unsigned() &&
                     b.get_ref<const Json::number_integer_t&>() < 0;
  if (a_neg || b_neg) {
    return a_neg && b_neg &&
           a.get_ref<const Json::number_integer_t&>() == b.get_ref<const Json::number_integer_t&>();
  }
  return a.get<Json::number_unsigned_t>() == b.get<Json::number_unsigned_t>();
}

}  // namespace

std::expected<Json, ParseError> parse(std::string_view text) { return run(text, false); }

std::expected<Json, ParseError> parse_strict(std::string_view text) { return run(text, true); }

std::expected<Json, ParseError> parse_wiping(std::string_view text) {
  auto tree = wiped::parse(text, wiped::Repeats::LastWins);
  if (!tree) return std::unexpected(located(text, tree.error().offset, "invalid JSON"));
  Json out;
  if (!build(*tree, out)) {
    scrub(out);
    return std::unexpected(ParseError{"number out of range", 0, 0});
  }
  return out;
}

void scrub(Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::string: {
      auto& s = value.get_ref<std::string&>();
      wiped::wipe(s.data(), s.capacity());
      s.clear();
      break;
    }
    case Json::value_t::array:
      for (auto& e : value.get_ref<Json::array_t&>()) scrub(e);
      break;
    case Json::value_t::object:
      for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
        // The key is const only to the map; its bytes are zeroed just before
        // the tree is released and never read again.
        auto& name = const_cast<std::string&>(key);
        wiped::wipe(name.data(), name.capacity());
        scrub(member);
      }
      break;
    default:
      break;
  }
}

bool same(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return same_number(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // find() scans; large objects are compared through an index of `b`.
      if (a.size() > kScanLimit) {
        std::unordered_map<std::string_view, const Json*> members;
        members.reserve(b.size());
        for (auto it = b.begin(); it != b.end(); ++it) members.emplace(it.key(), &*it);
        for (auto it = a.begin(); it != a.end(); ++it) {
          const auto other = members.find(it.key());
          if (other == members.end() || !same(*it, *other->second)) return false;
        }
        return true;
      }
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same(*it, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

ObjectWriter::ObjectWriter(Json& object) {
  if (!object.is_object()) object = Json::object();
  members_ = &object.get_ref<Json::object_t&>();
  index_.reserve(members_->size());
  std::size_t i = 0;
  for (const auto& member : *members_) index_.emplace(member.first, i++);
}

Json& ObjectWriter::operator[](const std::string& key) {
  const auto [it, added] = index_.try_emplace(key, members_->size());
  if (added) members_->emplace_back(key, Json());
  return (members_->begin() + static_cast<std::ptrdiff_t>(it->second))->second;
}

std::optional<double> as_double(const Json& value) {
  if (value.is_number_float()) return value.get_ref<const Json::number_float_t&>();
  if (value.is_number_unsigned()) {
    return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
  }
  if (value.is_number_integer()) {
    return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
  }
  return std::nullopt;
}

}  // namespace orv_core::json
