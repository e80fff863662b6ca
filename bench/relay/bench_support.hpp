// Shared pieces of the relay benchmarks: how they start the real relay and open the file limit, and
// the helpers of tests/support they use. Benchmark main thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/percentile.hpp"
#include "support/ports.hpp"
#include "support/process_usage.hpp"
#include "support/relay_process.hpp"
#include "support/ws_client.hpp"

namespace zuva::bench {

using test::connect_ws;
using test::free_port;
using test::loopback_source;
using test::percentile;
using test::process_cpu_seconds;
using test::read_text;
using test::RelayProcess;
using test::rss_kib;
using test::start_ws_session;
using test::Ws;
using test::WsPair;
using Clock = std::chrono::steady_clock;

// The relay's arguments as the benchmarks run it: plain, and logging warnings only, so that its
// log costs no time. It then does not log its port either: start it on a free port of our choosing.
std::vector<std::string> bench_relay_args(std::vector<std::string> extra_args);

void raise_file_limit();

}  // namespace zuva::bench
