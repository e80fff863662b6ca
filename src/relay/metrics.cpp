/*
 * Turns the counters into text by walking the value array beside a table made from the same macro
 * list, so position i means the same counter in both. Gauges follow, each as a family of its own.
 */
#include "relay/metrics.hpp"

#include <string_view>

namespace zuva {
namespace {

struct CounterInfo {
  std::string_view name;
  std::string_view labels;
  std::string_view help;
};

constexpr CounterInfo COUNTER_INFO[] = {
#define ZUVA_RELAY_COUNTER_INFO(id, name, labels, help) {name, labels, help},
    ZUVA_RELAY_COUNTERS(ZUVA_RELAY_COUNTER_INFO)
#undef ZUVA_RELAY_COUNTER_INFO
};

void append_family(std::string& text, std::string_view name, std::string_view help, const char* type) {
  text.append("# HELP ").append(name).append(" ").append(help).append("\n");
  text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

}  // namespace

std::string Metrics::prometheus_text(const std::vector<Gauge>& gauges) const {
  std::string text;
  std::string_view family;
  for (std::size_t i = 0; i < _values.size(); ++i) {
    const CounterInfo& info = COUNTER_INFO[i];
    // Lines of one metric share a name, so the header is written only when the name changes:
    // cause="max_clients" brings it, and cause="per_address" follows with its empty help unused.
    if (info.name != family) {
      family = info.name;
      append_family(text, info.name, info.help, "counter");
    }
    text.append(info.name);
    if (!info.labels.empty()) text.append("{").append(info.labels).append("}");
    text.append(" ").append(std::to_string(_values[i].load(std::memory_order_relaxed))).append("\n");
  }
  for (const Gauge& gauge : gauges) {
    append_family(text, gauge.name, gauge.help, "gauge");
    text.append(gauge.name).append(" ").append(std::to_string(gauge.value)).append("\n");
  }
  return text;
}

}  // namespace zuva
