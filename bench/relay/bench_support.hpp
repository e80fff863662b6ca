// Shared pieces of the relay benchmarks: the real relay as a child process and its memory and CPU
// from /proc. Benchmark main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/ws_client.hpp"

namespace zuva::bench {

using test::connect_ws;
using test::loopback_source;
using test::read_text;
using test::Ws;
using Clock = std::chrono::steady_clock;

class RelayChild {
 public:
  explicit RelayChild(std::vector<std::string> extra_args);
  unsigned short port() const { return _port; }
  pid_t pid() const { return _process->pid(); }

 private:
  unsigned short _port = 0;
  std::unique_ptr<test::ChildProcess> _process;
};

void raise_file_limit();
long rss_kib(pid_t pid);
double cpu_seconds(pid_t pid);  // user + system time so far
// The value at a fraction (0..1) of sorted samples.
double percentile(std::vector<double> samples, double fraction);

}  // namespace zuva::bench
