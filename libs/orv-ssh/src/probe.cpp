/*
 * Turns the text output of a remote system query into an OsInfo. parse_probe cuts the output into
 * lines, takes system, kernel and architecture from the first, then looks for NAME, PRETTY_NAME
 * and VERSION_ID among KEY=value lines after it. Values pass through clean, directly or by way of
 * unquote, before they are stored. A first line of the wrong shape rejects the whole output.
 */
#include "orv_ssh/probe.hpp"

#include <vector>

#include "orv_core/utf8.hpp"
#include "text.hpp"

namespace orv_ssh::probe {
namespace {

constexpr std::size_t kMaxChars = 64;

// Control characters dropped, ill-formed bytes turned into U+FFFD (the text
// is stored and shown), at most the first 64 characters kept.
std::string clean(std::string_view value) {
  std::string out;
  std::size_t chars = 0;
  // text::next moves i forward, so the loop has no step of its own. Dropped control characters do
  // not count towards the 64.
  for (std::size_t i = 0; i < value.size() && chars < kMaxChars;) {
    const char32_t cp = text::next(value, i);
    if (text::is_control(cp)) continue;
    text::append_utf8(out, cp);
    ++chars;
  }
  return out;
}

// The words are views into line, so the caller's buffer must outlive them. Runs of white space
// never yield an empty word.
std::vector<std::string_view> split_white(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    if (text::is_white_space(text::next(line, j))) {
      i = j;
      continue;
    }
    const std::size_t begin = i;
    while (i < line.size()) {
      std::size_t k = i;
      if (text::is_white_space(text::next(line, k))) break;
      i = k;
    }
    words.push_back(line.substr(begin, i - begin));
  }
  return words;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string unquote(std::string_view value) {
  std::string_view v = orv_core::utf8::trim_white_space(value);
  std::size_t chars = 0;
  // Counting stops at two characters. A lone quote is both front and back of the value, and
  // without this count v.size() - 2 would wrap around.
  for (std::size_t i = 0; i < v.size() && chars < 2; ++chars) text::next(v, i);
  if (chars >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return clean(v);
}

std::optional<OsInfo> parse_probe(std::string_view output) {
  if (output.empty()) return std::nullopt;
  std::vector<std::string_view> lines;
  // The bound is inclusive, so output ending in LF gives one last empty line, and lines is never
  // empty.
  for (std::size_t start = 0; start <= output.size();) {
    const std::size_t lf = output.find('\n', start);
    std::string_view line = output.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  const std::vector<std::string_view> first = split_white(orv_core::utf8::trim_white_space(lines.front()));
  // "Linux 6.1.0 x86_64" passes; a shell error such as "bash: uname: command not found" has five
  // words and is refused.
  if (first.size() != 3) return std::nullopt;
  for (const char c : first[0]) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return std::nullopt;
  }
  if (first[1].front() < '0' || first[1].front() > '9') return std::nullopt;

  OsInfo info;
  info.sys = clean(first[0]);
  info.kernel = clean(first[1]);
  info.arch = clean(first[2]);
  std::string name, pretty;
  // When a key is repeated, its last line wins.
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::size_t eq = lines[k].find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = orv_core::utf8::trim_white_space(lines[k].substr(0, eq));
    const std::string_view rest = lines[k].substr(eq + 1);
    if (key == "NAME") {
      name = unquote(rest);
    } else if (key == "PRETTY_NAME") {
      pretty = unquote(rest);
    } else if (key == "VERSION_ID") {
      info.version = unquote(rest);
    }
  }
  // NAME beats PRETTY_NAME whatever their order in the output; with neither, the system word from
  // the first line serves.
  if (!name.empty()) {
    info.name = name;
  } else if (!pretty.empty()) {
    info.name = pretty;
  } else {
    info.name = info.sys == "Darwin" ? "macOS" : info.sys;
  }
  return info;
}

}  // namespace orv_ssh::probe
