/*
 * Builds the relay's command line for the benchmarks and lifts the process's open-file limit.
 */
#include "bench_support.hpp"

#include <sys/resource.h>

namespace zuva::bench {

std::vector<std::string> bench_relay_args(std::vector<std::string> extra_args) {
  std::vector<std::string> args = {"--plain", "--log-level", "warning"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return args;
}

// Raising the soft limit up to the hard one needs no privilege.
void raise_file_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace zuva::bench
