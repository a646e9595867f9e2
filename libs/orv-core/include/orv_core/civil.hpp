// Calendar dates of day numbers, by integer arithmetic only.
#pragma once

#include <cstdint>

namespace orv_core {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// The proleptic Gregorian date `days` days after 1970-01-01 (before it when
// negative).
CivilDate civil_from_days(std::int64_t days);

}  // namespace orv_core
