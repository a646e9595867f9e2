// A bounded pull walk over an XML text in memory, for the import readers that
// take XML files. References are left for the readers to resolve (no entity
// of a document type is ever expanded), empty-element tags are reported as
// such, and a read error ends the walk after the events that came before it:
// elements still open at the error give no end event.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv_store::portability::sources::xml {

// Deeper elements are a read error: no reader needs them, and every reader's
// work per element grows with its depth.
inline constexpr std::size_t kMaxDepth = 256;

struct Attribute {
  std::string_view name;
  std::string_view value;  // as written, references unresolved
  bool replaced = false;   // the value held bytes that are not UTF-8
};

// Views stay valid until the next call of `Walk::next`.
struct Event {
  enum class Kind {
    Start,      // name, attributes
    Empty,      // an empty-element tag: name, attributes
    End,        // name
    Text,       // text: character data between references
    Cdata,      // text
    Reference,  // name: what stands between "&" and ";", such as "amp" or "#10"
    Markup,     // a comment, processing instruction or declaration
    Error,      // text: a readable description; the walk is over
    Finished,
  };
  Kind kind = Kind::Finished;
  std::string_view name;
  std::string_view text;
  std::span<const Attribute> attributes;
};

class Walk {
 public:
  // With `normalize_attributes`, attribute values have their line breaks and
  // tabs turned into spaces, as XML prescribes for attribute values.
  explicit Walk(std::string_view text, bool normalize_attributes = false);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // After Error or Finished, Finished again.
  Event next();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The character of a reference: the five names XML predefines and, with
// `numeric`, "#" and a decimal number or "#x"/"#X" and a hexadecimal one (an
// optional "+", within 32 bits, a Unicode scalar value). Nothing otherwise.
std::optional<std::string> reference_text(std::string_view name, bool numeric);

// A raw attribute value with every reference resolved as `reference_text`
// with numbers does; nothing when a reference is unknown or malformed.
std::optional<std::string> resolve_references(std::string_view raw);

}  // namespace orv_store::portability::sources::xml
