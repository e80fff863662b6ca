#include "relay/options.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include <unistd.h>

namespace zuva {
namespace {

constexpr double MAX_SECONDS = 7 * 24 * 3600.0;
constexpr std::size_t MAX_THREADS = 1024;

std::chrono::milliseconds parse_seconds(const std::string& name, const std::string& text, bool allow_zero) {
  double seconds = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds < 0 || (!allow_zero && seconds == 0) || seconds > MAX_SECONDS) {
    throw OptionsError(name + ": expected a number of seconds" + (allow_zero ? "" : " above 0") +
                       " up to " + std::to_string(static_cast<long>(MAX_SECONDS)) + ", got \"" + text + "\"");
  }
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

std::size_t parse_count(const std::string& name, const std::string& text) {
  unsigned long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value == 0 || value > 1'000'000) {
    throw OptionsError(name + ": expected a whole number from 1 to 1000000, got \"" + text + "\"");
  }
  return static_cast<std::size_t>(value);
}

HostPort parse_host_port(const std::string& name, const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw OptionsError(name + ": expected HOST:PORT, got \"" + text + "\"");
  }
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = text.substr(colon + 1);
  unsigned port = 0;
  const auto result = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || result.ec != std::errc() || result.ptr != port_text.data() + port_text.size() ||
      port > 65535) {
    throw OptionsError(name + ": port must be a number from 0 to 65535, got \"" + port_text + "\"");
  }
  return {host, static_cast<std::uint16_t>(port)};
}

// Each URL as nats://HOST:PORT; the port is the NATS client port.
std::vector<std::string> parse_cluster_servers(const std::string& text) {
  std::vector<std::string> servers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string url = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    constexpr std::string_view scheme = "nats://";
    if (url.rfind(scheme, 0) != 0) {
      throw OptionsError("--cluster: expected nats://HOST:PORT[,...], got \"" + url + "\"");
    }
    const HostPort server = parse_host_port("--cluster", url.substr(scheme.size()));
    if (server.port == 0) throw OptionsError("--cluster: port must be from 1 to 65535, got \"" + url + "\"");
    servers.push_back(url);
    if (comma == std::string::npos) return servers;
    start = comma + 1;
  }
}

// A node's name is part of NATS subjects and key-value keys.
bool is_node_name(const std::string& name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  });
}

// The host name with every character a node name may not hold replaced.
std::string default_node_name() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "relay";
  std::string name(host);
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') c = '_';
  }
  return name.substr(0, 64);
}

}  // namespace

RelayOptions parse_relay_options(const std::vector<std::string>& args) {
  RelayOptions options;
  auto& s = options.settings;
  std::optional<std::string> node_name;
  // Options that take a value. The timing ones below --log-level are for tests and not in the usage.
  const std::map<std::string, std::function<void(const std::string&)>> with_value = {
      {"--listen",
       [&](const std::string& v) {
         const HostPort listen = parse_host_port("--listen", v);
         options.host = listen.host;
         options.port = listen.port;
       }},
      {"--memory-budget",
       [&](const std::string& v) { s.memory_budget = parse_count("--memory-budget", v) * 1024 * 1024; }},
      {"--metrics", [&](const std::string& v) { options.metrics = parse_host_port("--metrics", v); }},
      {"--cert", [&](const std::string& v) { options.cert_file = v; }},
      {"--key", [&](const std::string& v) { options.key_file = v; }},
      {"--resume-grace", [&](const std::string& v) { s.resume_grace = parse_seconds("--resume-grace", v, true); }},
      {"--max-clients", [&](const std::string& v) { s.max_clients = parse_count("--max-clients", v); }},
      {"--max-per-address",
       [&](const std::string& v) { s.max_per_address = parse_count("--max-per-address", v); }},
      {"--max-pending", [&](const std::string& v) { s.max_pending = parse_count("--max-pending", v); }},
      {"--address-requests",
       [&](const std::string& v) { s.address_requests = parse_count("--address-requests", v); }},
      {"--threads",
       [&](const std::string& v) {
         options.threads = parse_count("--threads", v);
         if (options.threads > MAX_THREADS) throw OptionsError("--threads: at most " + std::to_string(MAX_THREADS));
       }},
      {"--cluster",
       [&](const std::string& v) {
         if (!options.cluster) options.cluster.emplace();
         options.cluster->servers = parse_cluster_servers(v);
       }},
      {"--node-name", [&](const std::string& v) { node_name = v; }},
      {"--max-monitors", [&](const std::string& v) { s.max_monitors = parse_count("--max-monitors", v); }},
      {"--max-away", [&](const std::string& v) { s.max_away = parse_count("--max-away", v); }},
      {"--refusal-delay", [&](const std::string& v) { s.refusal_delay = parse_seconds("--refusal-delay", v, true); }},
      {"--log-level",
       [&](const std::string& v) {
         if (v == "info") {
           options.log_level = LogLevel::info;
         } else if (v == "warning") {
           options.log_level = LogLevel::warning;
         } else {
           throw OptionsError("--log-level: expected info or warning, got \"" + v + "\"");
         }
       }},
      {"--handshake-timeout",
       [&](const std::string& v) { s.handshake_timeout = parse_seconds("--handshake-timeout", v, false); }},
      {"--ping-interval", [&](const std::string& v) { s.ping_interval = parse_seconds("--ping-interval", v, false); }},
      {"--pong-timeout", [&](const std::string& v) { s.pong_timeout = parse_seconds("--pong-timeout", v, false); }},
      {"--request-window",
       [&](const std::string& v) { s.request_window = parse_seconds("--request-window", v, false); }},
      {"--address-window",
       [&](const std::string& v) { s.address_window = parse_seconds("--address-window", v, false); }},
      {"--log-window", [&](const std::string& v) { s.log_window = parse_seconds("--log-window", v, false); }},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") throw OptionsError(RELAY_USAGE);
    if (arg == "--plain") {
      options.plain = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    const auto handler = with_value.find(name);
    if (handler == with_value.end()) throw OptionsError("unknown option \"" + arg + "\"\n" + RELAY_USAGE);
    if (!has_value) {
      if (i + 1 >= args.size()) throw OptionsError(name + " needs a value");
      value = args[++i];
    }
    handler->second(value);
  }

  if (node_name && !options.cluster) throw OptionsError("--node-name needs --cluster");
  if (options.cluster) {
    options.cluster->node_name = node_name.value_or(default_node_name());
    if (!is_node_name(options.cluster->node_name)) {
      throw OptionsError("--node-name: up to 64 letters, digits, '-' or '_', got \"" + options.cluster->node_name + "\"");
    }
  }

  const bool has_cert = !options.cert_file.empty();
  const bool has_key = !options.key_file.empty();
  if (options.plain && (has_cert || has_key)) throw OptionsError("--plain cannot be combined with --cert/--key");
  if (has_cert != has_key) throw OptionsError("--cert and --key must be given together");
  if (!options.plain && !has_cert) {
    throw OptionsError("no TLS certificate: give --cert FILE --key FILE, or --plain to serve ws:// without TLS");
  }
  return options;
}

}  // namespace zuva
