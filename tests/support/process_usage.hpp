// What a benchmark measures of processes and of its own run: CPU time, resident memory and wall
// time. Any thread.
#pragma once

#include <chrono>

#include <sys/types.h>

namespace zuva::test {

// User plus system CPU seconds of a process so far, from /proc/<pid>/stat (throws when it is gone).
double process_cpu_seconds(pid_t pid);
// User plus system CPU seconds of this process so far.
double own_cpu_seconds();
// The process's resident memory in KiB, from /proc/<pid>/status; -1 when it is gone.
long rss_kib(pid_t pid);
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace zuva::test
