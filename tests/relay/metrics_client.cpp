/*
 * Finds the metrics port in the relay's log and turns the /metrics text into a map, which
 * wait_for_sample fetches afresh on each try until its deadline.
 */
#include "relay/metrics_client.hpp"

#include <stdexcept>
#include <thread>

namespace zuva::test {

unsigned short metrics_port(const RelayProcess& relay) {
  const std::string marker = "Metrics served on http://127.0.0.1:";
  const std::string log = relay.log();
  const auto at = log.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no metrics line in the log: " + log);
  // stoi stops at the first non-digit, so the log text after the port does no harm.
  return static_cast<unsigned short>(std::stoi(log.substr(at + marker.size())));
}

std::map<std::string, long long> scrape(unsigned short port) {
  const HttpAnswer answer = http_get(port, "/metrics");
  if (answer.status != 200) throw std::runtime_error("/metrics answered " + std::to_string(answer.status));
  std::map<std::string, long long> samples;
  std::size_t at = 0;
  while (at < answer.body.size()) {
    const auto end = answer.body.find('\n', at);
    const std::string line = answer.body.substr(at, end - at);
    // Without a final newline end is npos: substr has clipped the line to the text, and this ends
    // the loop.
    at = end == std::string::npos ? answer.body.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The last space, because a label value may contain spaces.
    const auto space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stoll(line.substr(space + 1));
  }
  return samples;
}

bool wait_for_sample(unsigned short port, const std::string& name, long long value,
                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A name not present yet reads as 0 through operator[], so the wait goes on.
    if (scrape(port)[name] >= value) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

}  // namespace zuva::test
