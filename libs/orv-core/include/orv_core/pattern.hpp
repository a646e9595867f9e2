// The program's one wrapper of compiled PCRE2 patterns, for redaction, masking
// and the command guard: UTF with Unicode \b \w \s \d, "$" only at the very
// end, no \C, JIT when available, and a match budget on every search so that
// hostile input makes a search give up instead of running away. Callers fail
// closed on a search that gave up (redact everything, count as a hit).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace orv_core::pattern {

// The search stopped at a match, depth or stack limit.
struct GaveUp {};

// PCRE2 counts the match limit afresh at every start position, so it bounds
// the backtracking of one attempt, not the length of the subject. Redaction's
// patterns need a few dozen steps; a value with hundreds of escapes is still
// fine at this budget.
inline constexpr std::uint32_t kRedactionMatchLimit = 1000;

// Compiled patterns larger than this are refused.
inline constexpr std::size_t kMaxCompiledSize = 1024 * 1024;

struct CompileError {
  std::string message;  // PCRE2's text, or "pattern too large"
  std::size_t offset = 0;  // byte offset in the source where it failed
};

struct Match {
  static constexpr int kMaxGroups = 7;  // groups 1..7 besides the whole match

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
  explicit Pattern(std::string_view source, std::uint32_t match_limit = kRedactionMatchLimit);
  // For patterns written by users and administrators.
  static std::expected<std::unique_ptr<Pattern>, CompileError> compile(
      std::string_view source, std::uint32_t match_limit);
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

  // The highest back-reference number in the pattern (0 when it has none).
  std::uint32_t back_references() const;

 private:
  Pattern() = default;

  pcre2_real_code_8* code_ = nullptr;
  std::uint32_t match_limit_ = kRedactionMatchLimit;
};

}  // namespace orv_core::pattern
