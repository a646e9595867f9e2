// Summary figures of a benchmark's timed rounds.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// The middle sample (the upper one of an even count); 0 for no samples.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace bench
