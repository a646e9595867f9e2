// Built with AVX2 enabled (see CMakeLists.txt). Only intrinsics and
// built-ins here: no inline function of a shared header may be compiled
// into this file, as the linker could keep this copy for every caller.
#include "plain_blocks.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

namespace orv_rec::search {
namespace {

struct Wide {
  __m256i last_want, last_mask, before_want, before_mask, first_want, first_mask;
};

[[gnu::always_inline]] inline __m256i bad(const char* q, std::size_t back, const Wide& w) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
  const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - back));
  const __m256i backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
  const __m256i breaks = _mm256_and_si256(
      backslash, _mm256_or_si256(_mm256_cmpeq_epi8(next, _mm256_set1_epi8('r')),
                                 _mm256_cmpeq_epi8(next, _mm256_set1_epi8('n'))));
  // With one added, every byte below 0x20 or above 0x7E is below 0x21 taken
  // as signed.
  const __m256i plain = _mm256_cmpgt_epi8(_mm256_add_epi8(v, _mm256_set1_epi8(1)), _mm256_set1_epi8(0x20));
  const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
  const __m256i stop = _mm256_andnot_si256(breaks, _mm256_or_si256(_mm256_andnot_si256(plain, _mm256_set1_epi8(-1)),
                                                                   _mm256_or_si256(quote, backslash)));
  const __m256i cand = _mm256_and_si256(
      _mm256_cmpeq_epi8(_mm256_or_si256(v, w.last_mask), w.last_want),
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(prev, w.before_mask), w.before_want),
                       _mm256_cmpeq_epi8(_mm256_or_si256(first, w.first_mask), w.first_want)));
  return _mm256_or_si256(stop, cand);
}

}  // namespace

bool have_wide_blocks() { return __builtin_cpu_supports("avx2"); }

std::size_t pass_plain_wide(const char* d, std::size_t p, std::size_t size, const PlainProbe& probe) {
  const Wide w{_mm256_set1_epi8(static_cast<char>(probe.last_want)),
               _mm256_set1_epi8(static_cast<char>(probe.last_mask)),
               _mm256_set1_epi8(static_cast<char>(probe.before_last_want)),
               _mm256_set1_epi8(static_cast<char>(probe.before_last_mask)),
               _mm256_set1_epi8(static_cast<char>(probe.first_want)),
               _mm256_set1_epi8(static_cast<char>(probe.first_mask))};
  while (p + 64 < size) {
    const __m256i any = _mm256_or_si256(bad(d + p, probe.back, w), bad(d + p + 32, probe.back, w));
    if (_mm256_movemask_epi8(any) != 0) break;
    p += 64;
  }
  return p;
}

}  // namespace orv_rec::search

#else

namespace orv_rec::search {

bool have_wide_blocks() { return false; }

std::size_t pass_plain_wide(const char*, std::size_t p, std::size_t, const PlainProbe&) { return p; }

}  // namespace orv_rec::search

#endif
