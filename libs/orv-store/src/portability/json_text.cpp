/*
 * Writes JSON text in two forms: indented for the file, and canonical, with sorted keys and no
 * white space, for hashing. Both walk a Json or a Node, which points at values kept elsewhere, and
 * both leave scalars to the same functions, so a number reads alike in either form. The text goes
 * to a Writer: BufferWriter fills a SecretBytes, and HashWriter feeds SHA-256 and counts the
 * bytes. What a Node points at must stay in place until the writing is done.
 */
#include "json_text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

namespace orv_store::portability::json_text {
namespace {

using orv_core::Json;
using orv_vault::SecretBytes;

// The text goes in through an inline cursor, many pieces a byte or two long;
// only what does not fit goes to spill().
class Writer {
 public:
  virtual ~Writer() = default;

  void put(std::string_view s) {
    if (s.size() > static_cast<std::size_t>(end_ - at_)) return spill(s);
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }

 protected:
  // Called when s does not fit between at_ and end_. An override must consume s whole or make
  // enough room before it calls put again, or the two would call each other without end.
  virtual void spill(std::string_view s) = 0;

  // The next byte to write and the end of the room. at_ must not pass end_, because put casts the
  // difference to an unsigned size.
  std::uint8_t* at_ = nullptr;
  std::uint8_t* end_ = nullptr;
};

// Appends to a SecretBytes. The buffer is the SecretBytes' own, sized to a
// hint and grown by doubling; each buffer left behind is wiped.
class BufferWriter final : public Writer {
 public:
  // What out already holds stays in front, and the new text goes after it.
  BufferWriter(SecretBytes& out, std::size_t hint) : out_(out), kept_(out.size()) { grow(hint); }
  BufferWriter(const BufferWriter&) = delete;
  BufferWriter& operator=(const BufferWriter&) = delete;
  // Cuts off the unused room. Until then out is longer than its text, so the writer must be gone
  // before anyone reads out.
  ~BufferWriter() override { out_.truncate(kept_ + static_cast<std::size_t>(at_ - start())); }

 private:
  // Worked out on each call, because grow replaces the buffer.
  std::uint8_t* start() { return out_.data() + kept_; }

  // Adds at least as much as the buffer already holds, so many small pieces cause few copies. With
  // nothing kept, a full buffer of 256 bytes becomes 512 for a 10-byte piece and 1256 for a
  // 1000-byte one.
  void grow(std::size_t room) {
    const std::size_t used = at_ == nullptr ? 0 : static_cast<std::size_t>(at_ - start());
    SecretBytes larger(kept_ + used + std::max(room, out_.size()));
    if (kept_ + used > 0) std::memcpy(larger.data(), out_.data(), kept_ + used);
    out_ = std::move(larger);
    // Both cursors still point into the old buffer and must be set again from the new one.
    at_ = start() + used;
    end_ = out_.data() + out_.size();
  }

  void spill(std::string_view s) override {
    grow(s.size());
    // There is now room for at least s.size() bytes, so this call copies and does not spill again.
    put(s);
  }

  SecretBytes& out_;
  std::size_t kept_;  // what `out` held before
};

// Hashes the text a window at a time, so that it is never held whole.
class HashWriter final : public Writer {
 public:
  // A failure here or later only clears ok_. Writing goes on regardless, and finish reports the
  // failure once.
  HashWriter() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    at_ = window_.data();
    end_ = window_.data() + window_.size();
  }

  // To be called once, after the last put: it hashes what is left in the window and then finalizes
  // the context, which takes no more data afterwards.
  std::optional<Canonical> finish() {
    flush();
    Canonical out;
    unsigned int n = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_.get(), out.sha256.data(), &n) == 1 && n == out.sha256.size();
    if (!ok_) return std::nullopt;
    out.size = size_;
    return out;
  }

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };

  void digest(const std::uint8_t* data, std::size_t n) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, n) == 1;
    size_ += n;
  }

  void flush() {
    digest(window_.data(), static_cast<std::size_t>(at_ - window_.data()));
    at_ = window_.data();
  }

  // The window is hashed first to keep the bytes in order. A piece as large as the window or
  // larger then goes straight to the digest, since a larger one would never fit and would spill
  // again and again.
  void spill(std::string_view s) override {
    flush();
    if (s.size() >= window_.size()) return digest(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    put(s);
  }

  // A SecretBytes, because stretches of the hashed text pass through it and may include the
  // vault's records.
  SecretBytes window_{16 * 1024};
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
  std::size_t size_ = 0;
  bool ok_ = false;
};

void put(Writer& out, std::string_view s) { out.put(s); }

void write_double(double value, Writer& out);

// Writes each stretch that needs no escape in one piece. For a, line break, b it puts a, then the
// escape, then b. Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is.
void write_string(std::string_view s, Writer& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  put(out, "\"");
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the cast, a byte above 0x7F could be negative and be taken for a control character.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    put(out, s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': put(out, "\\\""); break;
      case '\\': put(out, "\\\\"); break;
      case '\b': put(out, "\\b"); break;
      case '\t': put(out, "\\t"); break;
      case '\n': put(out, "\\n"); break;
      case '\f': put(out, "\\f"); break;
      case '\r': put(out, "\\r"); break;
      default: {
        // Control characters with no short form: byte 0x1F gives the digits 001f. As c is below
        // 0x20 here, the first two digits can be fixed.
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(out, std::string_view(esc, sizeof esc));
      }
    }
  }
  put(out, s.substr(run));
  put(out, "\"");
}

template <class T>
void write_integer(T v, Writer& out) {
  // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
  // each, so to_chars cannot run out of room.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  put(out, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void write_scalar(const Json& v, Writer& out) {
  switch (v.type()) {
    case Json::value_t::null: put(out, "null"); break;
    case Json::value_t::boolean: put(out, v.get<bool>() ? "true" : "false"); break;
    case Json::value_t::string: write_string(v.get_ref<const std::string&>(), out); break;
    // Unsigned and signed numbers are read by their own types, because a value above
    // 9223372036854775807 does not fit the signed one.
    case Json::value_t::number_unsigned: write_integer(v.get<std::uint64_t>(), out); break;
    case Json::value_t::number_integer: write_integer(v.get<std::int64_t>(), out); break;
    case Json::value_t::number_float: write_double(v.get<double>(), out); break;
    default: put(out, "null"); break;  // binary and discarded values never come from a document
  }
}

void indent(std::size_t depth, Writer& out) {
  static constexpr std::string_view kSpaces = "                                ";
  // Two spaces for each level, taken in pieces no longer than kSpaces, so the depth has no limit
  // here.
  for (std::size_t n = depth * 2; n > 0;) {
    const std::size_t step = std::min(n, kSpaces.size());
    put(out, kSpaces.substr(0, step));
    n -= step;
  }
}

// Writes the shortest digits that read back as the same value, as a plain decimal for exponents
// from -5 to 15 and in scientific form beyond. The canonical hash depends on this exact text, so
// another notation would stop stored hashes from matching.
void write_double(double value, Writer& out) {
  // JSON has no way to write infinity or NaN.
  if (!std::isfinite(value)) {
    put(out, "null");
    return;
  }
  // Negative zero equals zero, so its sign has to be asked for separately.
  if (value == 0) {
    put(out, std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // The shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[40];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const auto e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  char digits_buf[24];
  std::size_t n = 0;
  // Dropping the point leaves the bare digits, 1.25 becoming 125; the exponent says where the
  // point belongs.
  for (const char c : mantissa) {
    if (c != '.') digits_buf[n++] = c;
  }
  const std::string_view digits(digits_buf, n);

  if (negative) put(out, "-");
  if (exponent >= -5 && exponent <= 15) {
    // For 1.5e-03 the digits are 15 and the exponent is -3: two zeros follow the point, giving
    // 0.0015.
    if (exponent < 0) {
      put(out, "0.");
      for (int i = -1; i > exponent; --i) put(out, "0");
      put(out, digits);
    } else {
      // The number of digits before the point. 1.5e+03 needs 4, so 15 is filled up to 1500.0;
      // 1.25e+01 needs 2 and gives 12.5. The added .0 lets a whole value read back as a
      // floating-point number.
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        put(out, digits);
        for (std::size_t i = digits.size(); i < whole; ++i) put(out, "0");
        put(out, ".0");
      } else {
        put(out, digits.substr(0, whole));
        put(out, ".");
        put(out, digits.substr(whole));
      }
    }
    return;
  }
  put(out, digits.substr(0, 1));
  if (digits.size() > 1) {
    put(out, ".");
    put(out, digits.substr(1));
  }
  // The exponent gets a sign but no leading zero, so 1e-07 from to_chars is written as 1e-7.
  put(out, exponent < 0 ? "e-" : "e+");
  write_integer(exponent < 0 ? -exponent : exponent, out);
}

std::string_view key_of(const Json::object_t::value_type& m) { return m.first; }
std::string_view key_of(const Member& m) { return m.key; }
const Json& value_of(const Json::object_t::value_type& m) { return m.second; }
const Node& value_of(const Member& m) { return m.value; }

// Declared ahead because the templates below call these functions, which call the templates in
// turn.
void write_indented(const Json& v, std::size_t depth, Writer& out);
void write_indented(const Node& n, std::size_t depth, Writer& out);
void write_canonical(const Json& v, Writer& out);
void write_canonical(const Node& n, Writer& out);

// Objects and arrays alike whether they are a Json's or a Node's.

template <class Members>
void indented_object(const Members& members, std::size_t depth, Writer& out) {
  // Members keep the order of their container. An empty one stays on one line.
  if (members.empty()) return put(out, "{}");
  put(out, "{\n");
  bool first = true;
  for (const auto& m : members) {
    if (!first) put(out, ",\n");
    first = false;
    indent(depth + 1, out);
    write_string(key_of(m), out);
    put(out, ": ");
    write_indented(value_of(m), depth + 1, out);
  }
  put(out, "\n");
  indent(depth, out);
  put(out, "}");
}

template <class Elements>
void indented_array(const Elements& elements, std::size_t depth, Writer& out) {
  if (elements.empty()) return put(out, "[]");
  put(out, "[\n");
  bool first = true;
  for (const auto& element : elements) {
    if (!first) put(out, ",\n");
    first = false;
    indent(depth + 1, out);
    write_indented(element, depth + 1, out);
  }
  put(out, "\n");
  indent(depth, out);
  put(out, "]");
}

// Gives the same text for the same members in whatever order they are held, which lets a hash made
// from nodes match one made from a parsed file. Keys must differ, since std::sort promises no
// order between equal ones.
template <class Members>
void canonical_object(const Members& members, Writer& out) {
  // Pointers are sorted instead of members, so no value is copied and the container stays as it
  // was.
  std::vector<const typename Members::value_type*> sorted;
  sorted.reserve(members.size());
  for (const auto& m : members) sorted.push_back(&m);
  // Keys compare as unsigned bytes: UTF-8 byte order.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return key_of(*a) < key_of(*b); });
  put(out, "{");
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) put(out, ",");
    write_string(key_of(*sorted[i]), out);
    put(out, ":");
    write_canonical(value_of(*sorted[i]), out);
  }
  put(out, "}");
}

// Elements are not sorted, because the order of an array is part of its value.
template <class Elements>
void canonical_array(const Elements& elements, Writer& out) {
  put(out, "[");
  bool first = true;
  for (const auto& element : elements) {
    if (!first) put(out, ",");
    first = false;
    write_canonical(element, out);
  }
  put(out, "]");
}

void write_indented(const Json& v, std::size_t depth, Writer& out) {
  if (v.is_object()) {
    indented_object(v.get_ref<const Json::object_t&>(), depth, out);
  } else if (v.is_array()) {
    indented_array(v.get_ref<const Json::array_t&>(), depth, out);
  } else {
    write_scalar(v, out);
  }
}

// A Node that holds a Json passes it on at the same depth, so the indentation runs on as if it
// were one tree.
void write_indented(const Node& n, std::size_t depth, Writer& out) {
  if (const auto* json = std::get_if<const Json*>(&n.value)) {
    write_indented(**json, depth, out);
  } else if (const auto* list = std::get_if<std::span<const Json>>(&n.value)) {
    indented_array(*list, depth, out);
  } else {
    indented_object(std::get<std::vector<Member>>(n.value), depth, out);
  }
}

void write_canonical(const Json& v, Writer& out) {
  if (v.is_object()) {
    canonical_object(v.get_ref<const Json::object_t&>(), out);
  } else if (v.is_array()) {
    canonical_array(v.get_ref<const Json::array_t&>(), out);
  } else {
    write_scalar(v, out);
  }
}

// A span gives the text of an array and a member list that of an object, so the output does not
// show which kind of tree it came from.
void write_canonical(const Node& n, Writer& out) {
  if (const auto* json = std::get_if<const Json*>(&n.value)) {
    write_canonical(**json, out);
  } else if (const auto* list = std::get_if<std::span<const Json>>(&n.value)) {
    canonical_array(*list, out);
  } else {
    canonical_object(std::get<std::vector<Member>>(n.value), out);
  }
}

}  // namespace

// The starting size of 256 is only a guess, as the writer grows when needed. Its destructor sets
// the final length on return.
void canonical(const Json& value, SecretBytes& out) {
  BufferWriter writer(out, 256);
  write_canonical(value, writer);
}

// The size in the result is that of the canonical text in bytes, from which render_json estimates
// its buffer. A failed digest gives no value.
std::optional<Canonical> canonical_sha256(const Node& value) {
  HashWriter writer;
  write_canonical(value, writer);
  return writer.finish();
}

// Adds no line break at the end; render_json appends its own.
void indented(const Node& value, SecretBytes& out, std::size_t hint) {
  BufferWriter writer(out, hint);
  write_indented(value, 0, writer);
}

}  // namespace orv_store::portability::json_text
