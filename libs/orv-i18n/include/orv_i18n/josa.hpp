// Korean particles after an arbitrary value: the final sound of the value's
// last syllable (or digit, read by its Sino-Korean name) picks the form; when
// it cannot be told, both forms are written in the combined form "을(를)".
#pragma once

#include <optional>
#include <string_view>

namespace orv_i18n::josa {

enum class Final { None, Rieul, Other, Unknown };

// The five particle pairs as written in message texts.
enum class Pair { EunNeun, IGa, EulReul, WaGwa, EuRo };

// "은는", "이가", "을를", "와과" or "으로".
std::optional<Pair> parse_pair(std::string_view text);
std::string_view pair_text(Pair pair);

// The final sound of a text, ignoring trailing white space, closing quotes and
// brackets, and a parenthesised note after a Hangul syllable or digit.
Final final_consonant(std::string_view text);

// The particle that suits `text`.
std::string_view josa(std::string_view text, Pair pair);

// White space, closing quotes and closing brackets.
bool is_trailing(char32_t c);

bool is_js_space(char32_t c);

}  // namespace orv_i18n::josa
