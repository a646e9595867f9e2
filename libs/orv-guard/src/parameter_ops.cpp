#include "parameter_ops.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv_guard::detail {
namespace {

// A pattern or word with nothing the shell would expand, match or unquote.
bool literal(std::string_view text) { return text.find_first_of("*?[]$`'\"\\{}()!@") == std::string_view::npos; }

// A pattern of literal characters, "*" and "?": what "##*/" and "%.*"
// remove. Brackets, quotes and expansions are not read here.
bool simple_pattern(std::string_view text) { return text.find_first_of("[]$`'\"\\{}()!@") == std::string_view::npos; }

// The lengths of the prefixes of `text` that `pattern` ("*" any run, "?" one
// byte) matches whole, as the positions of the pattern it may stand at are
// carried along the text: one pass, a bit a position. With `reversed`, both
// are read from their ends, which gives the suffixes.
std::vector<std::size_t> matched_lengths(std::string_view pattern, std::string_view text, bool reversed) {
  const std::size_t m = pattern.size();
  const auto at = [&](std::string_view s, std::size_t k) { return reversed ? s[s.size() - 1 - k] : s[k]; };
  // A star may match nothing: the position after it is reached as well.
  const auto closed = [&](std::uint64_t set) {
    for (std::size_t p = 0; p < m; ++p) {
      if ((set >> p & 1u) != 0 && at(pattern, p) == '*') set |= std::uint64_t{1} << (p + 1);
    }
    return set;
  };
  std::vector<std::size_t> lengths;
  std::uint64_t set = closed(1u);
  for (std::size_t k = 0;; ++k) {
    if ((set >> m & 1u) != 0) lengths.push_back(k);
    if (k == text.size() || set == 0) break;
    const char c = at(text, k);
    std::uint64_t next = 0;
    for (std::size_t p = 0; p < m; ++p) {
      if ((set >> p & 1u) == 0) continue;
      const char q = at(pattern, p);
      if (q == '*') next |= std::uint64_t{1} << p;
      if (q == '?' || q == c) next |= std::uint64_t{1} << (p + 1);
    }
    set = closed(next);
  }
  return lengths;
}

// ${NAME#p}, ${NAME##p}, ${NAME%p}, ${NAME%%p}: the shortest or longest
// prefix or suffix that matches removed.
std::optional<std::string> trimmed(std::string_view value, std::string_view pattern, bool prefix, bool longest) {
  if (pattern.size() > 62) return std::nullopt;
  const std::vector<std::size_t> lengths = matched_lengths(pattern, value, !prefix);
  if (lengths.empty()) return std::string(value);
  const std::size_t size = longest ? lengths.back() : lengths.front();
  return std::string(prefix ? value.substr(size) : value.substr(0, value.size() - size));
}

std::optional<std::size_t> number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty() || text.size() > 6) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::string with_case(std::string_view value, bool upper, bool all) {
  std::string out(value);
  for (std::size_t k = 0; k < out.size() && (all || k == 0); ++k) {
    char& c = out[k];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> replaced(std::string_view value, std::string_view operation) {
  // "/p/r", "//p/r", "/#p/r", "/%p/r"; a missing "/r" replaces with nothing.
  const bool all = operation.starts_with("//");
  operation.remove_prefix(all ? 2 : 1);
  const bool front = !all && operation.starts_with('#');
  const bool back = !all && operation.starts_with('%');
  if (front || back) operation.remove_prefix(1);
  const std::size_t slash = operation.find('/');
  const std::string_view pattern = operation.substr(0, slash);
  const std::string_view with = slash == std::string_view::npos ? std::string_view() : operation.substr(slash + 1);
  if (pattern.empty() || !literal(pattern) || !literal(with)) return std::nullopt;
  std::string out(value);
  if (front) {
    if (out.starts_with(pattern)) out.replace(0, pattern.size(), with);
    return out;
  }
  if (back) {
    if (out.ends_with(pattern)) out.replace(out.size() - pattern.size(), pattern.size(), with);
    return out;
  }
  for (std::size_t at = out.find(pattern); at != std::string::npos; at = out.find(pattern, at + with.size())) {
    out.replace(at, pattern.size(), with);
    if (!all) break;
  }
  return out;
}

}  // namespace

std::optional<std::string> parameter_value(std::string_view value, std::string_view operation) {
  if (operation.empty()) return std::string(value);
  const char op = operation.front();
  if (op == '/') return replaced(value, operation);
  if (op == '#' || op == '%') {
    const bool longest = operation.size() > 1 && operation[1] == op;
    const std::string_view pattern = operation.substr(longest ? 2 : 1);
    if (!simple_pattern(pattern)) return std::nullopt;
    return trimmed(value, pattern, op == '#', longest);
  }
  if (op == '^' || op == ',') {
    const bool all = operation.size() == 2 && operation[1] == op;
    if (operation.size() != 1 && !all) return std::nullopt;
    return with_case(value, op == '^', all);
  }
  if (op == ':' && operation.size() > 1) {
    const char second = operation[1];
    // A default or assignment not taken, or the check for an empty value
    // passed: the value is set and not empty.
    if (second == '-' || second == '=' || second == '?') {
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    // The word in place of a value set and not empty, else nothing.
    if (second == '+') {
      const std::string_view word = operation.substr(2);
      if (!literal(word)) return std::nullopt;
      return value.empty() ? std::string() : std::string(word);
    }
    const std::string_view rest = operation.substr(1);
    const std::size_t colon = rest.find(':');
    const std::optional<std::size_t> from = number(rest.substr(0, colon));
    if (!from) return std::nullopt;
    if (*from >= value.size()) return std::string();
    if (colon == std::string_view::npos) return std::string(value.substr(*from));
    const std::optional<std::size_t> length = number(rest.substr(colon + 1));
    if (!length) return std::nullopt;
    return std::string(value.substr(*from, *length));
  }
  if (op == '-' || op == '=' || op == '?') return std::string(value);
  // The word in place of a value set, even empty.
  if (op == '+' && literal(operation.substr(1))) return std::string(operation.substr(1));
  return std::nullopt;
}

}  // namespace orv_guard::detail
