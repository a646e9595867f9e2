#include "orv_core/json.hpp"

#include <fmt/format.h>

#include "orv_core/jsjson.hpp"
#include "orv_core/wiped_json.hpp"

#include "json_scan.hpp"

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

using json_scan::kMaxDepth;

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
  // `text` is the whole text and `base` the offset where this value starts,
  // so that positions count within the whole text.
  Builder(std::string_view text, std::size_t base, bool strict, const char* const* cursor)
      : text_(text), base_(base), strict_(strict), cursor_(cursor) {
    stack_.reserve(16);
  }

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
  bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return scalar(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    // Most objects have a few keys: room for four saves the first three
    // regrowths of the member list.
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(4);
    return open(std::move(object));
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Frame& frame = stack_.back();
    auto& members = frame.members();
    if (const auto seen = frame.find(k)) {
      if (strict_) {
        std::string what = "duplicate key ";
        jsjson::write_str(what, k);
        fail(what);
        return false;
      }
      // A repeated key keeps its first position and takes the later value.
      member_ = &(members.begin() + static_cast<std::ptrdiff_t>(*seen))->second;
      return true;
    }
    members.emplace_back(std::move(k), Json());
    member_ = &members.back().second;
    frame.indexed(members.size() - 1);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& e) {
    // `position` counts the bytes read, the offending one included.
    error_ = located(text_, base_ + (position == 0 ? 0 : position - 1), description(e.what()));
    return false;
  }

  Json take() { return std::move(root_); }
  const std::optional<ParseError>& error() const { return error_; }
  bool needs_position() const { return needs_position_; }

 private:
  // An open array or object. ordered_json finds a key by scanning: objects
  // past a few keys index their keys' positions, which keeps an object of n
  // keys at O(n) instead of O(n^2), while small ones scan and allocate none.
  struct Frame {
    static constexpr std::size_t kIndexFrom = 8;

    Json* value;
    std::unordered_map<std::string_view, std::size_t> index;

    Json::object_t& members() { return value->get_ref<Json::object_t&>(); }

    std::optional<std::size_t> find(const std::string& key) {
      auto& m = members();
      if (m.size() <= kIndexFrom) {
        for (auto it = m.begin(); it != m.end(); ++it) {
          if (it->first == key) return static_cast<std::size_t>(it - m.begin());
        }
        return std::nullopt;
      }
      const auto it = index.find(key);
      return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }

    // The member at `position` has just been added. The index refers to the
    // members' own keys, so it is rebuilt whenever their storage may move.
    void indexed(std::size_t position) {
      auto& m = members();
      if (m.size() <= kIndexFrom) return;
      if (m.size() == kIndexFrom + 1 || m.capacity() != capacity) {
        index.clear();
        index.reserve(m.capacity());
        for (auto it = m.begin(); it != m.end(); ++it) {
          index.emplace(it->first, static_cast<std::size_t>(it - m.begin()));
        }
        capacity = m.capacity();
        return;
      }
      index.emplace((m.begin() + static_cast<std::ptrdiff_t>(position))->first, position);
    }

    std::size_t capacity = 0;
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
    if (cursor_ == nullptr) {
      // Read without a cursor: the caller reads again with one.
      error_ = ParseError{std::string(what), 0, 0};
      needs_position_ = true;
      return;
    }
    const auto read = static_cast<std::size_t>(*cursor_ - text_.data());
    error_ = located(text_, read == 0 ? 0 : read - 1, what);
  }

  std::string_view text_;
  std::size_t base_;
  bool strict_;
  const char* const* cursor_;
  Json root_;
  std::vector<Frame> stack_;
  Json* member_ = nullptr;
  std::optional<ParseError> error_;
  bool needs_position_ = false;
};

// Reads the one value in text[begin, end). Plain pointers feed the lexer
// fastest but tell nothing of how far it has read; the counting iterator
// does, for the errors the builder finds itself and for exceptions, so a
// text that fails that way is read again with it.
std::expected<Json, ParseError> run(std::string_view text, std::size_t begin, std::size_t end,
                                    bool strict) {
  // The lexer would skip a byte-order mark silently; a document must not
  // start with one.
  if (text.substr(begin, end - begin).starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(located(text, begin, "expected value"));
  }

  {
    Builder fast(text, begin, strict, nullptr);
    bool ok = false;
    try {
      ok = Json::sax_parse(text.data() + begin, text.data() + end, &fast);
    } catch (const Json::exception&) {
      ok = false;
    }
    if (ok && !fast.error()) return fast.take();
    if (fast.error() && !fast.needs_position()) return std::unexpected(*fast.error());
  }

  const char* cursor = text.data() + begin;
  Builder builder(text, begin, strict, &cursor);
  bool ok = false;
  try {
    ok = Json::sax_parse(CountingIterator(text.data() + begin, &cursor),
                         CountingIterator(text.data() + end, &cursor), &builder);
  } catch (const Json::exception& e) {
    return std::unexpected(located(text, static_cast<std::size_t>(cursor - text.data()),
                                   description(e.what())));
  }
  if (builder.error()) return std::unexpected(*builder.error());
  if (!ok) return std::unexpected(located(text, end, "invalid JSON"));
  return builder.take();
}

std::expected<Json, ParseError> run(std::string_view text, bool strict) {
  return run(text, 0, text.size(), strict);
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool structural(char c) {
  return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"';
}

// Where the value that starts at `pos` (not white space) ends: a container
// or a string at its closing byte (or the end of the text), a stray
// structural byte at once, any other token before white space or a
// structural byte. The reader then judges the value within these bounds.
std::size_t value_end(std::string_view t, std::size_t pos) {
  const char first = t[pos];
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = pos; i < t.size(); ++i) {
      const char c = t[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return t.size();
  }
  if (first == '"') {
    for (std::size_t i = pos + 1; i < t.size(); ++i) {
      if (t[i] == '\\') {
        ++i;
      } else if (t[i] == '"') {
        return i + 1;
      }
    }
    return t.size();
  }
  if (structural(first)) return pos + 1;
  std::size_t i = pos;
  while (i < t.size() && !json_space(t[i]) && !structural(t[i])) ++i;
  return i;
}
// The number a literal stands for, typed as parse() types it; false when it
// is beyond a double's range.
bool number_of(std::string_view literal, Json& out) {
  const char* begin = literal.data();
  const char* end = begin + literal.size();
  if (literal.find_first_of(".eE") == std::string_view::npos) {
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

// Reads straight into a Json tree without a copy of the text in ordinary
// memory: strings are decoded in zeroing scratch, and members and elements
// wait in zeroing scratch (one per depth, reused) until their container is
// whole, which is then allocated once at its size. A grown vector of
// ordered_json members would copy them and free the copies unwiped.
class WipingReader : json_scan::Scanner {
 public:
  // All levels at once: a frame holds on to its level's scratch while
  // deeper levels are used.
  explicit WipingReader(std::string_view text) : Scanner(text) { levels_.reserve(kMaxDepth); }

  std::expected<Json, ParseError> document() {
    Json out;
    skip();
    if (!value(out, 0)) return fail_with(out);
    skip();
    if (i_ != s_.size()) {
      fail("unexpected text after the value");
      return fail_with(out);
    }
    return out;
  }

 private:
  using Member = std::pair<wiped::Text, Json>;
  struct Level {
    std::vector<Member, wiped::ZeroingAllocator<Member>> members;
    std::vector<Json, wiped::ZeroingAllocator<Json>> items;
  };

  std::unexpected<ParseError> fail_with(Json& partial) {
    scrub(partial);
    for (auto& level : levels_) {
      for (auto& [key, member] : level.members) scrub(member);
      for (auto& item : level.items) scrub(item);
    }
    return std::unexpected(located(s_, i_, what_));
  }

  bool value(Json& out, std::size_t depth) {
    if (i_ >= s_.size()) return fail("unexpected end of input");
    switch (s_[i_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"':
        text_.clear();
        if (!string(text_)) return false;
        out = Json(Json::string_t(text_.data(), text_.size()));
        return true;
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': return literal("null");
      default: return number(out);
    }
  }

  Level& level(std::size_t depth) {
    while (levels_.size() < depth) levels_.emplace_back();
    return levels_[depth - 1];
  }

  bool object(Json& out, std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    auto& members = level(depth).members;
    members.clear();
    if (opens_empty('}')) {
      out = Json::object();
      return true;
    }
    for (bool more = true; more;) {
      skip();
      if (i_ >= s_.size() || s_[i_] != '"') return fail("expected a key");
      auto& m = members.emplace_back();
      if (!string(m.first)) return false;
      skip();
      if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':'");
      ++i_;
      skip();
      // `members` may not move while the value is read: deeper levels use
      // their own scratch.
      if (!value(m.second, depth)) return false;
      if (!after_item('}', more)) return false;
    }
    const auto keep = kept(members);
    out = Json::object();
    // The vector beneath: the map's own emplace would scan for the key.
    auto& built = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    built.reserve(keep.empty() ? members.size() : static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)));
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (!keep.empty() && !keep[k]) continue;
      auto& [key, member] = members[k];
      built.emplace_back(std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                         std::forward_as_tuple(std::move(member)));
    }
    members.clear();
    return true;
  }

  // Which members stay (empty: all of them). A repeated key keeps its first
  // place and takes its last value.
  static std::vector<bool> kept(std::vector<Member, wiped::ZeroingAllocator<Member>>& members) {
    constexpr std::size_t kPairLimit = 12;
    bool repeated = false;
    if (members.size() <= kPairLimit) {
      for (std::size_t a = 1; a < members.size() && !repeated; ++a) {
        for (std::size_t b = 0; b < a && !repeated; ++b) repeated = members[a].first == members[b].first;
      }
      if (!repeated) return {};
    }
    std::vector<std::size_t> order(members.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
    std::vector<bool> keep(members.size(), true);
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i + 1;
      while (j < order.size() && members[order[j]].first == members[order[i]].first) ++j;
      if (j - i > 1) {
        scrub(members[order[i]].second);
        members[order[i]].second = std::move(members[order[j - 1]].second);
        for (std::size_t k = i + 1; k < j; ++k) {
          keep[order[k]] = false;
          scrub(members[order[k]].second);
        }
        repeated = true;
      }
      i = j;
    }
    if (!repeated) return {};
    return keep;
  }

  bool array(Json& out, std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    auto& items = level(depth).items;
    items.clear();
    if (opens_empty(']')) {
      out = Json::array();
      return true;
    }
    for (bool more = true; more;) {
      skip();
      if (!value(items.emplace_back(), depth)) return false;
      if (!after_item(']', more)) return false;
    }
    out = Json::array();
    auto& built = out.get_ref<Json::array_t&>();
    built.reserve(items.size());
    for (auto& item : items) built.push_back(std::move(item));
    items.clear();
    return true;
  }

  bool number(Json& out) {
    std::string_view literal;
    if (!Scanner::number(literal)) return false;
    if (!number_of(literal, out)) return fail("number out of range");
    return true;
  }

  wiped::Text text_;  // a string value being decoded
  std::vector<Level, wiped::ZeroingAllocator<Level>> levels_;
};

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

std::expected<std::vector<Json>, ParseError> parse_values(std::string_view text,
                                                          std::size_t limit) {
  std::vector<Json> values;
  std::size_t pos = 0;
  while (values.size() < limit) {
    while (pos < text.size() && json_space(text[pos])) ++pos;
    if (pos == text.size()) break;
    const std::size_t end = value_end(text, pos);
    auto value = run(text, pos, end, false);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
    pos = end;
  }
  return values;
}

void write_ordered(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        jsjson::write_str(out, key);
        out.push_back(':');
        write_ordered(out, member);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_ordered(out, element);
      }
      out.push_back(']');
      break;
    }
    default:
      // Scalars are written as the ECMAScript writer writes them; a scalar
      // has no keys to order.
      jsjson::write_compact(out, value);
      break;
  }
}

std::expected<Json, ParseError> parse_wiping(std::string_view text) { return WipingReader(text).document(); }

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

std::string to_ordered(const Json& value) {
  std::string out;
  write_ordered(out, value);
  return out;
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
