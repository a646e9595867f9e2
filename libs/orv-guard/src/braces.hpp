// Brace expansion as the shell does it before anything else: "/{etc,usr}"
// is the two words "/etc" and "/usr", "{1..3}" is "1", "2" and "3".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::detail {

// Words a word may expand into before it is left as written.
inline constexpr std::size_t kMaxBraceWords = 1024;
// A longer word is left as written: finding its expressions would take time
// that grows with the square of its length.
inline constexpr std::size_t kMaxBraceText = 4096;

// Braces nested or in a row deeper than this leave the word as written:
// each level is read again, on the stack.
inline constexpr int kMaxBraceDepth = 64;

enum class Braces { Expanded, Left, OverBudget };

// The words `text` expands into, in the shell's order, written over `out`
// (Expanded). Left, and `out` empty, when there would be more than
// kMaxBraceWords, the word is past kMaxBraceText or nests past
// kMaxBraceDepth; OverBudget, and `out` empty, when the words would hold
// more than `max_bytes` (each counted with one byte more): that is found
// before they are made. The caller's list keeps its room for the next.
Braces expand_braces(std::string_view text, std::size_t max_bytes, std::vector<std::string>& out);

}  // namespace orv_guard::detail
