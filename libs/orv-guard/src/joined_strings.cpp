#include "joined_strings.hpp"

#include <optional>

namespace orv_guard::builtin::detail {

namespace {

bool quote(char c) { return c == '\'' || c == '"' || c == '`'; }
bool blank(char c) { return c == ' ' || c == '\t'; }
bool inner(char c) { return c != '\\' && c != '\n' && !quote(c); }

// The literal closing at `close`: where it opens. Its content holds no
// quote, escape or line break, so a shell's quotes around the code are not
// taken for one.
std::optional<std::size_t> opened_at(std::string_view t, std::size_t close) {
  for (std::size_t k = close; k-- > 0;) {
    if (t[k] == t[close]) return k;
    if (!inner(t[k])) return std::nullopt;
  }
  return std::nullopt;
}

// The literal opening at `open`: where it closes.
std::optional<std::size_t> closed_at(std::string_view t, std::size_t open) {
  for (std::size_t k = open + 1; k < t.size(); ++k) {
    if (t[k] == t[open]) return k;
    if (!inner(t[k])) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string joined_literals(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t plus = text.find('+'); plus != std::string_view::npos; plus = text.find('+', plus + 1)) {
    std::size_t left = plus;
    while (left > copied && blank(text[left - 1])) --left;
    std::size_t right = plus + 1;
    while (right < text.size() && blank(text[right])) ++right;
    if (left == copied || right >= text.size() || !quote(text[left - 1]) || !quote(text[right])) continue;
    const std::optional<std::size_t> open = opened_at(text, left - 1);
    const std::optional<std::size_t> close = closed_at(text, right);
    if (!open || !close || *open + 1 < copied) continue;
    // The left literal's content stays; its closing quote, the "+" and the
    // right one's opening quote go, so a run of them joins into one.
    out.append(text.substr(copied, left - 1 - copied));
    copied = right + 1;
    plus = right;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace orv_guard::builtin::detail
