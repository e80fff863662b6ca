// Reading the relay's --metrics endpoint from a test: its port from the log, plain HTTP GETs and
// the Prometheus text as samples. One test thread only; every wait is bounded.
#pragma once

#include <map>
#include <string>

#include "support/http_get.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {

// The port the relay logged for its metrics (started with --metrics 127.0.0.1:0); throws if none.
unsigned short metrics_port(const RelayProcess& relay);

// Every sample of /metrics by its name with labels, such as zuva_relay_drops_total{cause="role"}.
std::map<std::string, long long> scrape(unsigned short port);

// Waits until a sample reaches at least value: the event to wait for where the log says nothing.
bool wait_for_sample(unsigned short port, const std::string& name, long long value,
                     std::chrono::milliseconds timeout = 5s);

}  // namespace zuva::test
