// Summary figures of a benchmark's timed rounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The middle sample (the upper one of an even count); 0 for no samples.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The sample below which `share` (0 to 1) of the samples lie, nearest rank;
// 0 for no samples. Beside the median it shows a figure's spread.
inline double percentile(std::vector<double> v, double share) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

}  // namespace bench
