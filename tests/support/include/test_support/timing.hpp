// Whether a test may judge speed: sanitiser builds run several times slower,
// so bounds meant to catch a quadratic path would fail there for no fault.
#pragma once

namespace test_support {

inline constexpr bool kJudgeSpeed =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

}  // namespace test_support
