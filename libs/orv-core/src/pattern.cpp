/*
 * Wraps PCRE2 for searches over UTF-8 text with bounded effort. compile builds a pattern and tries
 * to add JIT code; find runs one search with the scratch state of the calling thread and copies
 * the offsets into a Match. is_match, for_each and replace_all are all built on find, so a search
 * stopped by a limit reaches their callers as GaveUp rather than as "no match". Matches hold
 * offsets, not text, and group needs the same subject again.
 */
#include "orv_core/pattern.hpp"

// Must come before the header: it selects the 8-bit functions behind the unsuffixed pcre2 names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orv_core::pattern {
namespace {

constexpr std::uint32_t kDepthLimit = 10'000;  // interpreter only (no JIT)
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

// Per-thread search state: match data and a match context with its own JIT
// stack, so that searches on different threads never share mutable state.
class ThreadState {
 public:
  ThreadState()
      : data_(pcre2_match_data_create(Match::kMaxGroups + 1, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        stack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    // Only the first two are required. Without a stack of its own, JIT code runs on PCRE2's small
    // default stack.
    if (data_ == nullptr || context_ == nullptr) {
      std::fputs("orv_core: out of memory for pattern matching\n", stderr);
      std::abort();
    }
    if (stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
    pcre2_set_depth_limit(context_, kDepthLimit);
  }
  ~ThreadState() {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  pcre2_match_data* data() { return data_; }
  pcre2_match_context* context() { return context_; }

 private:
  pcre2_match_data* data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* stack_;
};

// Built on a thread's first search and freed when the thread ends. All patterns searched on that
// thread share it.
ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

// Byte length of the UTF-8 sequence starting with `lead`.
std::size_t sequence_length(unsigned char lead) {
  // Continuation bytes (0x80 to 0xBF) also give 1, so a walk always moves on. A lead of 0xE2 gives
  // 3.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string_view Match::group(std::string_view subject, int i) const {
  if (!has(i)) return {};
  const auto k = static_cast<std::size_t>(i);
  return subject.substr(begin[k], end[k] - begin[k]);
}

// For patterns fixed in the program: one that doesn't compile ends the process. Patterns from
// input belong in compile, which returns the error.
Pattern::Pattern(std::string_view source, std::uint32_t match_limit) {
  auto compiled = compile(source, match_limit);
  if (!compiled) {
    std::fprintf(stderr, "orv_core: pattern does not compile at %zu: %s\n", compiled.error().offset,
                 compiled.error().message.c_str());
    std::abort();
  }
  // Takes the code out of the temporary Pattern, whose destructor would otherwise free it.
  std::swap(code_, (*compiled)->code_);
  match_limit_ = match_limit;
}

std::expected<std::unique_ptr<Pattern>, CompileError> Pattern::compile(std::string_view source,
                                                                       std::uint32_t match_limit) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Searches skip the UTF check, so \C (one byte, possibly mid-character)
  // must never compile.
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C, &error, &offset,
      nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return std::unexpected(
        CompileError{reinterpret_cast<const char*>(message), static_cast<std::size_t>(offset)});
  }
  // Owns the code from here on, so the early return below frees it through the destructor.
  std::unique_ptr<Pattern> pattern(new Pattern());
  pattern->code_ = code;
  pattern->match_limit_ = match_limit;
  std::size_t size = 0;
  // Checked before JIT compilation, so oversized patterns never cost that work. The size covers
  // the compiled pattern, not machine code.
  if (pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size) != 0 || size > kMaxCompiledSize) {
    return std::unexpected(CompileError{"pattern too large", 0});
  }
  // Without JIT the interpreter runs the same pattern under the same limits.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return pattern;
}

// The highest group number referred to, not how many references there are: a pattern whose only
// reference is \2 gives 2, one without any gives 0.
std::uint32_t Pattern::back_references() const {
  std::uint32_t max = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_BACKREFMAX, &max);
  return max;
}

Pattern::~Pattern() { pcre2_code_free(code_); }

// The subject must be valid UTF-8 and start must lie on a character boundary, because PCRE2's own
// check is switched off. Text before start stays visible to lookbehinds and anchors, which a
// search in a cut-off substring would lose.
Result<std::optional<Match>> Pattern::find(std::string_view subject, std::size_t start) const {
  ThreadState& state = thread_state();
  // Set on each search because the context is shared by the thread's patterns, and the last one
  // may have had another limit.
  pcre2_set_match_limit(state.context(), match_limit_);
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             start, PCRE2_NO_UTF_CHECK, state.data(), state.context());
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>{};
  // Covers the match and depth limits and an exhausted JIT stack. None of them says whether the
  // text matches.
  if (rc < 0) return std::unexpected(GaveUp{});
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data());
  const auto pairs = pcre2_get_ovector_count(state.data());
  Match m;
  for (std::size_t i = 0; i <= Match::kMaxGroups; ++i) {
    const bool set = i < pairs && ovector[2 * i] != PCRE2_UNSET;
    m.begin[i] = set ? ovector[2 * i] : std::string_view::npos;
    m.end[i] = set ? ovector[2 * i + 1] : std::string_view::npos;
  }
  return m;
}

Result<bool> Pattern::is_match(std::string_view subject) const {
  auto m = find(subject);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

Result<void> Pattern::for_each(std::string_view subject,
                               const std::function<void(const Match&)>& fn) const {
  std::size_t pos = 0;
  // Equality is allowed so that an empty match at the very end is still found.
  while (pos <= subject.size()) {
    auto found = find(subject, pos);
    if (!found) return std::unexpected(found.error());
    if (!found->has_value()) break;
    const Match& m = **found;
    fn(m);
    if (m.end[0] > m.begin[0]) {
      pos = m.end[0];
    } else if (m.end[0] < subject.size()) {
      // After an empty match the search must step over one whole character, or it would find the
      // same spot forever. With x* on "é" (two bytes) the matches are at 0 and 2; stepping one
      // byte would start inside the character.
      pos = m.end[0] + sequence_length(static_cast<unsigned char>(subject[m.end[0]]));
    } else {
      break;
    }
  }
  return {};
}

Result<std::optional<std::string>> Pattern::replace_all(
    std::string_view subject, const std::function<std::string(const Match&)>& fn) const {
  std::optional<std::string> out;
  std::size_t copied = 0;
  auto walked = for_each(subject, [&](const Match& m) {
    // Created at the first match, so a subject without matches costs no copy and the result is
    // nullopt, not an equal string.
    if (!out) out.emplace().reserve(subject.size());
    out->append(subject.substr(copied, m.begin[0] - copied));
    out->append(fn(m));
    copied = m.end[0];
  });
  // A search that gives up midway discards the text built so far, so no half-replaced result gets
  // out.
  if (!walked) return std::unexpected(walked.error());
  if (out) out->append(subject.substr(copied));
  return out;
}

}  // namespace orv_core::pattern
