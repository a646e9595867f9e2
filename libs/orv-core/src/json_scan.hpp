// The lexical layer shared by the hand-written JSON readers: white space,
// literals, strings (escapes, surrogate pairs, UTF-8 checks), number syntax
// and the punctuation of containers. A failure leaves its reason in `what_`
// and `i_` where reading stopped.
#pragma once

#include <cstddef>
#include <string_view>

#include "orv_core/wiped_json.hpp"

namespace orv_core::json_scan {

// Nesting deeper than this is refused: input comes from outside and every
// consumer walks a document recursively.
constexpr std::size_t kMaxDepth = 128;

class Scanner {
 protected:
  explicit Scanner(std::string_view text) : s_(text) {}

  bool fail(const char* what) {
    what_ = what;
    return false;
  }

  void skip();
  bool literal(std::string_view word);

  // Consumes the opening bracket; true when `close` follows at once (the
  // container is empty and read).
  bool opens_empty(char close);

  // After an item of a container closed by `close`: false on an error, else
  // `more` tells whether a ',' announced another item.
  bool after_item(char close, bool& more);

  // A string at the opening quote, decoded into `out`.
  bool string(wiped::Text& out);

  // A number's literal, checked against the grammar but not converted.
  bool number(std::string_view& literal);

  std::string_view s_;
  std::size_t i_ = 0;
  const char* what_ = "invalid JSON";

 private:
  bool hex4(char32_t& out);
  bool digits();
};

}  // namespace orv_core::json_scan
