// The members of a day-file line that the chain check reads, taken in one
// pass over the text without building the document: verification reads every
// line of every day, and most of a line is detail it only has to check.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv_log::record {

// A member that should hold text: missing, of another JSON type, or its text.
struct Text {
  enum class State { Missing, Wrong, Set };
  State state = State::Missing;
  std::string value;  // empty unless set

  bool present() const { return state != State::Missing; }
  bool wrong() const { return state == State::Wrong; }
};

// A repeated member counts with its last value, as the JSON reader takes it.
struct Record {
  std::optional<std::size_t> seq;  // "seq" when a whole number from 1
  Text event;
  Text chain;
  Text kid;
  Text prev;
  bool detail_object = false;  // "detail" is an object
  Text detail_mode;            // its "mode"
  Text detail_kid;             // its "kid"
};

// The record of a line that is one JSON object, under the rules of
// orv_core::json::parse (strict JSON, valid UTF-8 and escapes, no byte-order
// mark, nesting up to 128 deep), or nothing for any other text. Never throws.
std::optional<Record> read(std::string_view line);

}  // namespace orv_log::record
