// The processes a benchmark run measures, by name, and their CPU time: every process of the run
// and the benchmark itself. Any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/process_usage.hpp"

namespace zuva::test {

struct Processes {
  std::vector<std::pair<std::string, pid_t>> named;
  // CPU seconds so far of each named process, then of this program.
  std::vector<double> cpu() const {
    std::vector<double> seconds;
    for (const auto& [name, pid] : named) seconds.push_back(process_cpu_seconds(pid));
    seconds.push_back(own_cpu_seconds());
    return seconds;
  }
  // Per cent of one core each used since `before` (an earlier cpu()), over `seconds`.
  std::vector<double> cpu_percent_since(const std::vector<double>& before, double seconds) const {
    const auto after = cpu();
    std::vector<double> percent;
    for (std::size_t i = 0; i < after.size(); ++i) percent.push_back((after[i] - before[i]) / seconds * 100);
    return percent;
  }
};

}  // namespace zuva::test
