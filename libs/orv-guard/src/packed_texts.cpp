/*
 * Reads pack and unpack calls straight from the program's text, without running it. packed_at
 * chooses by language: Ruby goes to ruby_packed, as its literal stands before the method, while
 * Perl and PHP match the function's name and then its two arguments. Both ways end in unpacked,
 * which turns the data into text. The helpers hand a position in the same string from one to the
 * next, and a step that does not match gives nothing.
 */
#include "packed_texts.hpp"

#include <vector>

#include "fed_texts.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t k) {
  while (k < s.size() && space(s[k])) ++k;
  return k;
}

// A quoted literal at k without escapes or interpolation: its text and end.
std::optional<std::pair<std::string_view, std::size_t>> plain_literal(std::string_view s, std::size_t k) {
  if (k >= s.size() || (s[k] != '"' && s[k] != '\'')) return std::nullopt;
  const std::size_t end = s.find(s[k], k + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = s.substr(k + 1, end - k - 1);
  if (text.find_first_of("\\$@#") != std::string_view::npos) return std::nullopt;
  // The position is the one after the closing quote: "H*" at 0 closes at 3 and gives 4.
  return std::pair{text, end + 1};
}

// Two literals separated by a comma from k, in parentheses or not: the
// template and the data, and where they end.
struct Args {
  // Both views point into the program's text and hold only as long as it does.
  std::string_view first;
  std::string_view second;
  std::size_t end = 0;
};
std::optional<Args> two_literals(std::string_view s, std::size_t k) {
  k = skip_space(s, k);
  const bool paren = k < s.size() && s[k] == '(';
  if (paren) k = skip_space(s, k + 1);
  const auto first = plain_literal(s, k);
  if (!first) return std::nullopt;
  k = skip_space(s, first->second);
  if (k >= s.size() || s[k] != ',') return std::nullopt;
  const auto second = plain_literal(s, skip_space(s, k + 1));
  if (!second) return std::nullopt;
  k = skip_space(s, second->second);
  // An opening parenthesis must be closed right after the second literal, so a third argument
  // gives nothing. Without parentheses the call ends at the second literal.
  if (paren) {
    if (k >= s.size() || s[k] != ')') return std::nullopt;
    ++k;
  }
  return Args{first->first, second->first, k};
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// pack's H (high nibble first) or h (low first); the text decoded.
std::optional<std::string> from_hex(std::string_view hex, bool high_first) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t k = 0; k < hex.size(); k += 2) {
    const int a = nibble(hex[k]);
    const int b = nibble(hex[k + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    // High first, "6c" is 6 * 16 + 12 = 108, the letter l; low first, the same letter is written
    // "c6".
    out.push_back(static_cast<char>(high_first ? a << 4 | b : b << 4 | a));
  }
  return out;
}

// What a template decodes of its data: "H*", "h*" or "m".
std::optional<std::string> unpacked(std::string_view format, std::string_view data) {
  std::optional<std::string> out;
  if (format == "H*"sv || format == "h*"sv) out = from_hex(data, format[0] == 'H');
  if (format == "m"sv || format == "m0"sv) out = decoded("base64", {"-d"}, data);
  // A format not listed above leaves `out` unset and ends here too. An empty result or one with a
  // zero byte is not taken as text.
  if (!out || out->empty() || out->find('\0') != std::string::npos) return std::nullopt;
  return out;
}

bool name_at(std::string_view s, std::size_t k, std::string_view name) {
  if (!s.substr(k).starts_with(name)) return false;
  const std::size_t end = k + name.size();
  const auto ident = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // The name must stand alone: "pack" inside "unpack" follows an n and is refused, as is a method
  // call like $o->pack.
  return (k == 0 || (!ident(s[k - 1]) && s[k - 1] != '>' && s[k - 1] != '.')) && (end >= s.size() || !ident(s[end]));
}

// Ruby: [LITERAL].pack("H*") or LITERAL.unpack1("m") (also unpack("m")[0]).
std::optional<Packed> ruby_packed(std::string_view s, std::size_t k) {
  const bool listed = k < s.size() && s[k] == '[';
  const auto data = plain_literal(s, listed ? skip_space(s, k + 1) : k);
  if (!data) return std::nullopt;
  std::size_t at = skip_space(s, data->second);
  if (listed) {
    if (at >= s.size() || s[at] != ']') return std::nullopt;
    at = skip_space(s, at + 1);
  }
  if (at >= s.size() || s[at] != '.') return std::nullopt;
  at = skip_space(s, at + 1);
  // "unpack1" is tried before "unpack", its own prefix; the other way round, the 1 would be left
  // over where the format should start.
  const std::string_view method = listed ? "pack"sv : s.substr(at).starts_with("unpack1") ? "unpack1"sv : "unpack"sv;
  if (!s.substr(at).starts_with(method)) return std::nullopt;
  at = skip_space(s, at + method.size());
  const bool paren = at < s.size() && s[at] == '(';
  const auto format = plain_literal(s, paren ? skip_space(s, at + 1) : at);
  if (!format) return std::nullopt;
  at = skip_space(s, format->second);
  if (paren) {
    if (at >= s.size() || s[at] != ')') return std::nullopt;
    at = skip_space(s, at + 1);
  }
  if (method == "unpack"sv) {
    // The one string of the list it gives.
    if (s.substr(at).starts_with("[0]")) {
      // The end moves past the index or the .first call, so that the whole expression is replaced
      // and not just the call.
      at += 3;
    } else if (s.substr(at).starts_with(".first")) {
      at += 6;
    } else {
      return std::nullopt;
    }
  }
  std::optional<std::string> text = unpacked(format->first, data->first);
  if (!text) return std::nullopt;
  return Packed{std::move(*text), at};
}

}  // namespace

std::optional<Packed> packed_at(Language language, std::string_view s, std::size_t k) {
  if (language == Language::Ruby) return ruby_packed(s, k);
  if (language != Language::Perl && language != Language::Php) return std::nullopt;
  for (const std::string_view call : {"pack"sv, "unpack"sv}) {
    if (!name_at(s, k, call)) continue;
    // PHP has pack alone; unpack gives it an array.
    if (call == "unpack"sv && language == Language::Php) return std::nullopt;
    const std::optional<Args> args = two_literals(s, k + call.size());
    if (!args) return std::nullopt;
    // pack writes the data in the template; unpack reads it by the template.
    const bool ok = call == "pack"sv ? (args->first == "H*"sv || args->first == "h*"sv) : args->first == "m"sv;
    // unpacked only decodes, so a Perl or PHP pack with "m", which would encode, has to stop here.
    if (!ok) return std::nullopt;
    std::optional<std::string> text = unpacked(args->first, args->second);
    if (!text) return std::nullopt;
    return Packed{std::move(*text), args->end};
  }
  return std::nullopt;
}

}  // namespace orv_guard::detail
