/*
 * Parses JSON by letting nlohmann's SAX events drive a Builder, which makes the tree itself so
 * that it can bound the depth and locate the top-level "id". The Cursor that feeds the lexer
 * publishes its position through a pointer, and Builder turns it into offsets when the id's key
 * and value arrive. At the end take() cuts the id's text out of the input. The other functions
 * look up, convert and write values of such trees.
 */
#include "json.hpp"

#include <unicode/utf8.h>

#include <iterator>
#include <utility>
#include <vector>

namespace vmcp::json {

namespace {

constexpr std::size_t kMaxDepth = 128;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A byte iterator that publishes how far the lexer has read: the SAX
// events carry values, not where their text lies.
class Cursor {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `read` points to a variable outside the cursor, so copies made by the parser all report to the
  // same place.
  Cursor(const char* p, const char** read) : p_(p), read_(read) {}

  reference operator*() const { return *p_; }
  Cursor& operator++() {
    *read_ = ++p_;
    return *this;
  }
  Cursor operator++(int) {
    Cursor old = *this;
    ++*this;
    return old;
  }
  bool operator==(const Cursor& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  const char** read_;
};

// Builds the value with a depth limit and notes where the top-level "id"
// member's value ends. Members are appended, so lookups find the first of
// a repeated key, and an object of n keys costs O(n).
class Builder {
 public:
  Builder(std::string_view text, const char* const* read) : text_(text), read_(read) {}

  bool null() { return scalar(nullptr, false); }
  bool boolean(bool v) { return scalar(v, false); }
  bool number_integer(Value::number_integer_t v) { return scalar(v, true); }
  bool number_unsigned(Value::number_unsigned_t v) { return scalar(v, true); }
  bool number_float(Value::number_float_t v, const Value::string_t&) { return scalar(v, true); }
  bool string(Value::string_t& v) { return scalar(std::move(v), false); }
  // JSON text has no binary values; false would stop the parse.
  bool binary(Value::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The member starts as null and member_ remembers where its value goes. That pointer holds until
  // the next append to the same object, and the value arrives before that.
  bool key(Value::string_t& k) {
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    members.emplace_back(std::move(k), nullptr);
    member_ = &members.back().second;
    // Only the outermost object is looked at, and once id_ has left None a repeated "id" is
    // ignored.
    if (stack_.size() == 1 && id_ == Id::None && members.back().first == "id") {
      id_ = Id::Awaited;
      id_key_end_ = read();
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Value::exception&) { return false; }

  Document take() {
    Document out{std::move(root_), std::nullopt};
    if (id_ != Id::Done) return out;
    // Between the key and its value there is only white space and a colon.
    std::size_t start = id_key_end_;
    while (start < text_.size() && (space(text_[start]) || text_[start] == ':')) ++start;
    // For {"id":12} the key ends at offset 5, start moves past the colon to 6, and the digits run
    // to 8, which gives "12".
    std::size_t end = id_end_;
    if (id_number_) {
      // The lexer reads one byte past a number; its text is the run itself.
      end = start;
      while (end < text_.size() && number_char(text_[end])) ++end;
    }
    if (start <= end && end <= text_.size()) out.id = std::string(text_.substr(start, end - start));
    return out;
  }

 private:
  // Awaited lasts from the key to the start of its value, Open while that value is an unclosed
  // array or object, and Done once its end is known.
  enum class Id { None, Awaited, Open, Done };

  std::size_t read() const { return static_cast<std::size_t>(*read_ - text_.data()); }

  // Returns where the value now lies, for open() to push. Pointers on the stack stay good because
  // a container gets no new member while one inside it is open.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<Value::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool scalar(Value v, bool number) {
    if (id_ == Id::Awaited && stack_.size() == 1) {
      id_ = Id::Done;
      id_end_ = read();
      id_number_ = number;
    }
    place(std::move(v));
    return true;
  }

  bool open(Value container) {
    // 128 containers may be open at once; one more returns false, which makes parse() give
    // nothing.
    if (stack_.size() == kMaxDepth) return false;
    if (id_ == Id::Awaited && stack_.size() == 1) id_ = Id::Open;
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    // Depth 1 after the pop means the id's own container closed. In {"id":[1,[2]]} the inner array
    // leaves depth 2, the outer one depth 1.
    if (id_ == Id::Open && stack_.size() == 1) {
      id_ = Id::Done;
      id_end_ = read();
    }
    return true;
  }

  std::string_view text_;
  const char* const* read_;
  Value root_;
  std::vector<Value*> stack_;
  Value* member_ = nullptr;
  Id id_ = Id::None;
  std::size_t id_key_end_ = 0;
  std::size_t id_end_ = 0;
  bool id_number_ = false;
};

}  // namespace

std::optional<Document> parse(std::string_view text) {
  // The lexer would skip a byte-order mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const char* read = text.data();
  Builder builder(text, &read);
  try {
    if (!Value::sax_parse(Cursor(text.data(), &read), Cursor(text.data() + text.size(), &read), &builder)) {
      return std::nullopt;
    }
  } catch (const Value::exception&) {
    return std::nullopt;
  }
  return builder.take();
}

// Bytes that are not valid UTF-8 become the replacement character; the default handler would
// throw.
std::string dump(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

const Value* find(const Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  for (const auto& [k, v] : value.get_ref<const Value::object_t&>()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// The view points into `value` and is good only while that member stays unchanged.
std::optional<std::string_view> text(const Value& value, std::string_view key) {
  const Value* m = find(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_ref<const std::string&>());
}

std::optional<std::int64_t> as_int(const Value& value) {
  // Unsigned comes first because nlohmann also counts it as an integer: 9223372036854775808 must
  // give nothing, not wrap to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool valid_utf8(std::string_view text) {
  // U8_NEXT works here with a 32-bit signed index, so longer text is refused before the cast.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace vmcp::json
