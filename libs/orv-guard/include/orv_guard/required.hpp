// The words a regular expression cannot match without: every text it matches
// holds one of them. A line that holds none of a rule's words is not searched,
// which is most lines for most rules. Read from the pattern's source; only
// plain constructs are followed, and a pattern with any other has no words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::required {

struct Words {
  // ASCII with capitals lowered: the lowered text of every match holds one
  // (of a caseless pattern, every match of ASCII text: in other text a
  // letter may match a foreign one).
  std::vector<std::string> any_of;
  bool caseless = false;  // the pattern starts with "(?i)"
};

// Nothing when some branch of the pattern can match without any fixed word,
// or when the pattern uses a construct not followed here (escapes other than
// classes and punctuation, inline options past the start, named or special
// groups, non-ASCII text).
std::optional<Words> words_of(std::string_view pattern);

}  // namespace orv_guard::required
