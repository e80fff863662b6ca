// zuva-relay: the relay server that ZUVA Remote clients connect to.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <pthread.h>
#include <sys/resource.h>

#include "relay/heap_tuning.hpp"
#include "relay/options.hpp"
#include "relay/relay_server.hpp"
#include "shared/log.hpp"

namespace {

// Every client is one descriptor: take as many as the hard limit allows.
void raise_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) zuva::log_warning("Could not raise the open file limit");
  }
}

// SIGHUP asks daemons to reopen their logs; this one logs to stderr, so it only says so.
void take_hangups(boost::asio::signal_set& hangups) {
  hangups.async_wait([&hangups](const boost::system::error_code& ec, int) {
    if (ec) return;
    zuva::log_info("SIGHUP received; logging goes to stderr, nothing to reopen; the relay keeps running");
    take_hangups(hangups);
  });
}

// how: SIG_BLOCK or SIG_UNBLOCK, for the calling thread and the threads it makes from then on.
void mask_stop_signals(int how) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  if (pthread_sigmask(how, &stop_signals, nullptr) != 0) {
    zuva::log_warning("Could not %s SIGINT/SIGTERM/SIGHUP", how == SIG_BLOCK ? "block" : "unblock");
  }
}

}  // namespace

int main(int argc, char** argv) {
  zuva::RelayOptions options;
  try {
    options = zuva::parse_relay_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const zuva::OptionsError& e) {
    const std::string text = e.what();
    if (text == zuva::RELAY_USAGE) {
      std::fputs(zuva::RELAY_USAGE, stdout);
      return 0;
    }
    std::fprintf(stderr, "zuva-relay: %s\n", text.c_str());
    return 2;
  }
  zuva::set_log_threshold(options.log_level);
  std::signal(SIGPIPE, SIG_IGN);
  raise_file_limit();
  zuva::keep_freed_frame_memory();

  boost::asio::io_context io(1);
  try {
    // The server's own threads start blocking the stop signals, so that only this thread takes
    // them, also once the handlers below are gone.
    mask_stop_signals(SIG_BLOCK);
    zuva::RelayServer server(io, options);
    // Before anyone can know the relay is up: a signal from then on must stop it cleanly.
    boost::asio::signal_set hangups(io, SIGHUP);
    take_hangups(hangups);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int signal_number) {
      if (ec) return;
      zuva::log_info("Signal %d received", signal_number);
      hangups.cancel();
      server.stop();
    });
    mask_stop_signals(SIG_UNBLOCK);  // a signal that came meanwhile is handled now
    if (const auto metrics = server.metrics_endpoint()) {
      zuva::log_info("Metrics served on http://%s:%u/metrics and /healthz", metrics->address().to_string().c_str(),
                     static_cast<unsigned>(metrics->port()));
    }
    const auto endpoint = server.local_endpoint();
    zuva::log_info("Relay listening on %s:%u (%s)", endpoint.address().to_string().c_str(),
                   static_cast<unsigned>(endpoint.port()), options.plain ? "ws, no TLS" : "wss");
    server.start();
    io.run();
    // Stopped cleanly: a second signal arriving while the process winds down must not turn that into a kill.
    mask_stop_signals(SIG_BLOCK);
    zuva::log_info("Relay stopped");
  } catch (const std::exception& e) {
    zuva::log_error("zuva-relay: %s", e.what());
    return 1;
  }
  return 0;
}
