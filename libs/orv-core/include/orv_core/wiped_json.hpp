// Reading JSON that may hold secrets (a password manager's output, a backup's
// vault): every string, key and number text lives in secret memory (kept out
// of core dumps) that is zeroed before it is released, including the inline
// buffer of a short string, so no copy of a secret outlives the value. Reading is strict: a key repeated in
// one object, anything but white space after the value, invalid UTF-8, a lone
// surrogate escape and nesting deeper than 128 are errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/secret_memory.hpp"

namespace orv_core::wiped {

// Zeroes memory in a way the compiler may not drop.
void wipe(void* data, std::size_t size) noexcept;

// Called with every block the allocator below releases, after zeroing and
// before freeing: lets a test look at what a released buffer still held.
using ReleaseHook = void (*)(const void* data, std::size_t size);
void set_release_hook(ReleaseHook hook) noexcept;
void notify_release(const void* data, std::size_t size) noexcept;

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(secret_memory::allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    notify_release(p, n * sizeof(T));
    secret_memory::release(p, n * sizeof(T));
  }
  friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator&) { return true; }
};

using Text = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

// Zeroes the whole capacity (a short string's inline buffer too) and empties it.
void wipe(Text& text) noexcept;

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Value, ZeroingAllocator<Value>>;
  using Object = std::vector<Member, ZeroingAllocator<Member>>;

  // Defined where Member is complete: making or moving a value makes or
  // moves its list of members, which needs their type whole.
  Value();
  explicit Value(Kind kind);
  static Value string(std::string_view text);
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool boolean() const { return flag_; }
  // A string's content, or a number's literal text as it was read.
  const wiped::Text& text() const { return text_; }
  wiped::Text& text() { return text_; }
  const Array& items() const { return items_; }
  Array& items() { return items_; }
  const Object& members() const { return members_; }
  Object& members() { return members_; }

  // The member of an object with that key (objects hold no repeats).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // A number without fraction or exponent that fits.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool flag_ = false;
  wiped::Text text_;
  Array items_;
  Object members_;
};

struct Member {
  Text key;
  Value value;
  Member() = default;
  Member(Member&&) noexcept = default;
  Member& operator=(Member&&) noexcept = default;
  ~Member() { wipe(key); }
};

struct ParseError {
  std::string message;  // says what and where (byte offset), never the text read
  std::size_t offset = 0;
};

// One JSON document, white space around it allowed.
std::expected<Value, ParseError> parse(std::string_view text);

// Compact JSON (no white space, members in their order, strings escaped as
// the standard asks, numbers as they were read) appended to `out`.
void write(const Value& value, Text& out);

// Zeroes and empties every string inside the value; keys and numbers stay.
void wipe_strings(Value& value) noexcept;

}  // namespace orv_core::wiped
