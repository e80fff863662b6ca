// Order statistics of the samples a benchmark measured. Any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zuva::test {

// The sample at `fraction` (0..1) of the sorted samples, index floor(fraction * count): the median
// at 0.5. Zero when there are none.
inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * samples.size()))];
}

}  // namespace zuva::test
