// Compiled PCRE2 patterns for redaction and masking: UTF with Unicode \b \w
// \s \d, "$" only at the very end, JIT when available, and a match budget on
// every search so that hostile input makes a search give up instead of
// running away. Callers treat a search that gave up as "redact everything".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace orv_diag::pattern {

// The search stopped at a match, depth or stack limit.
struct GaveUp {};

struct Match {
  static constexpr int kMaxGroups = 3;  // groups 1..3 besides the whole match

  // Byte offsets of group `i` (0 = whole match); npos when it did not take part.
  std::array<std::size_t, kMaxGroups + 1> begin{};
  std::array<std::size_t, kMaxGroups + 1> end{};

  bool has(int i) const { return begin[static_cast<std::size_t>(i)] != std::string_view::npos; }
  // The group's text, or empty when it did not take part.
  std::string_view group(std::string_view subject, int i) const;
};

template <class T>
using Result = std::expected<T, GaveUp>;

// One compiled pattern; shared read-only between threads. Subjects must be
// valid UTF-8 (callers convert foreign text first).
class Pattern {
 public:
  // Aborts when the source does not compile: the sources are constants.
  explicit Pattern(std::string_view source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match starting at or after byte `start`.
  Result<std::optional<Match>> find(std::string_view subject, std::size_t start = 0) const;

  // Whether the pattern matches anywhere in `subject`.
  Result<bool> is_match(std::string_view subject) const;

  // Calls `fn` for every non-overlapping match, left to right.
  Result<void> for_each(std::string_view subject,
                        const std::function<void(const Match&)>& fn) const;

  // Every non-overlapping match replaced by `fn(match)`; nothing when the
  // pattern does not match at all (the caller keeps its own text).
  Result<std::optional<std::string>> replace_all(
      std::string_view subject, const std::function<std::string(const Match&)>& fn) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
};

}  // namespace orv_diag::pattern
