/*
 * Matches paths against glob patterns for files that hold credentials, such as keys, password
 * stores and shell histories. A single path is trimmed, normalised by clean(), lowercased and
 * tried by glob() against the built-in list and then the caller's extras. A whole command is cut
 * into words at spaces, quotes and shell operators, and each word that looks like a path goes
 * through that same check. The list can also be had as one string joined with bars, the form a
 * shell case branch takes. Nothing here touches the disk, so links are not resolved.
 */
#include "orv_api/ai/agent/sensitive.hpp"

#include <array>
#include <optional>

#include "lower.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::ai::agent::sensitive {
namespace {

// Patterns must be lowercase, because is_sensitive() lowers only the path before it tries them.
constexpr std::array<std::string_view, 19> kBuiltIn = {
    "/etc/shadow*",     "/etc/gshadow*",  "/etc/sudoers*",         "*/.ssh/*",    "*/.gnupg/*",
    "*.pem",            "*.key",          "*.p12",                 "*.pfx",       "*/.aws/credentials",
    "*/.kube/config",   "*/.docker/config.json", "*/.netrc",       "*/.pgpass",   "*/.git-credentials",
    "*/.env",           "*/.env.*",       "/proc/*/environ",       "*/.*_history",
};

// Extras pass only if plain in a shell pattern: a space, quote, bracket or bar would end or change
// the joined list.
bool case_safe(std::string_view pattern) {
  if (pattern.empty()) return false;
  for (const char c : pattern) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("._/*~@+-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool splits(char32_t c) {
  return orv_core::utf8::is_white_space(c) || std::u32string_view(U"'\"`;|&<>()=,").find(c) != std::u32string_view::npos;
}

}  // namespace

std::string clean(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto piece : kept) {
    out += '/';
    out += piece;
  }
  return out.empty() ? "/" : out;
}

// A star also crosses slashes, and the whole text must match, not a part of it.
bool glob(std::string_view pattern, std::string_view text) {
  const std::u32string p = orv_core::utf8::code_points(pattern);
  const std::u32string t = orv_core::utf8::code_points(text);
  std::size_t pi = 0;
  std::size_t ti = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_text = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star) {
      // After a mismatch the latest star takes one more character and matching resumes behind it.
      // For "*.key" on "/a.k.key", the try at the first dot fails after ".k", and the star grows
      // until the last ".key" fits.
      pi = *star + 1;
      ti = ++star_text;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

bool is_sensitive(std::string_view path, const std::vector<std::string>& extra) {
  const std::string p = lower(clean(orv_core::utf8::trim_white_space(path)));
  if (orv_core::utf8::count_chars(p) > 3 && p.ends_with(".pub")) return false;
  for (const auto pattern : kBuiltIn) {
    if (glob(pattern, p)) return true;
  }
  for (const auto& pattern : extra) {
    if (glob(lower(pattern), p)) return true;
  }
  return false;
}

bool command_mentions_sensitive(std::string_view command, const std::vector<std::string>& extra) {
  std::size_t i = 0;
  std::size_t word_start = 0;
  auto check = [&](std::size_t end) {
    const std::string_view word = command.substr(word_start, end - word_start);
    if (word.size() < 3) return false;
    const bool path_like = word.find('/') != std::string_view::npos || word.front() == '~' || word.front() == '.';
    return path_like && is_sensitive(word, extra);
  };
  while (i < command.size()) {
    const std::size_t at = i;
    const char32_t c = orv_core::utf8::next(command, i);
    // next() has already moved i past the separator, so at ends the old word and i starts the new
    // one.
    if (splits(c)) {
      if (check(at)) return true;
      word_start = i;
    }
  }
  // The last word has no separator after it.
  return check(command.size());
}

std::string case_patterns(const std::vector<std::string>& extra) {
  std::string out;
  for (const auto pattern : kBuiltIn) {
    if (!out.empty()) out += '|';
    out += pattern;
  }
  for (const auto& pattern : extra) {
    if (!case_safe(pattern)) continue;
    out += '|';
    out += pattern;
  }
  return out;
}

}  // namespace orv_api::ai::agent::sensitive
