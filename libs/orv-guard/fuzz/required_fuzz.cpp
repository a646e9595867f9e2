// A pattern, a newline, then a text: reading the pattern's words never
// crashes, and wherever the pattern matches the text, the match holds one of
// its words.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orv_core/utf8.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_guard/required.hpp"
#include "orv_guard/rules.hpp"

// Derives the pattern's words before compiling it, then runs the pattern over the text and looks
// for those words in the match. An input that cannot test the claim returns 0 early, and abort()
// reports a broken one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a newline, find() gives npos and min() the input's size, so all of it is pattern and
  // the text is empty. "ab\ncd" cuts at 2 into "ab" and "cd".
  const std::size_t cut = std::min(input.find('\n'), input.size());
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view text = cut < input.size() ? input.substr(cut + 1) : std::string_view();
  const auto words = orv_guard::required::words_of(pattern);
  if (!words || !orv_core::utf8::is_valid(text)) return 0;
  // An empty list must not come back as a result: none_of below would hold for every match.
  if (words->any_of.empty()) std::abort();
  const auto re = orv_guard::rules::compile_regex(pattern);
  if (!re) return 0;
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The match is lowered in ASCII only, so a caseless match on other letters could miss its word
  // without the claim being broken.
  if (words->caseless && !ascii) return 0;
  const auto found = (*re)->find(text);
  if (!found || !*found) return 0;
  // Group 0 is the whole match: a word elsewhere in the text does not count. Lowering applies to
  // case-sensitive patterns too, so a word with an ASCII capital would never be found.
  const std::string matched = orv_guard::builtin::lower_ascii((*found)->group(text, 0));
  if (std::none_of(words->any_of.begin(), words->any_of.end(),
                   [&](const std::string& w) { return matched.find(w) != std::string::npos; })) {
    std::abort();
  }
  return 0;
}
