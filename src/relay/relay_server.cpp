#include "relay/relay_server.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay/cluster_node.hpp"
#include "relay/connection.hpp"
#include "relay/hub.hpp"
#include "relay/listen.hpp"
#include "relay/metrics_server.hpp"
#include "relay/worker_threads.hpp"
#include "shared/log.hpp"
#include "shared/tls_policy.hpp"

namespace zuva {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{100};

void log_task_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log_error("Connection task failed: %s", e.what());
  }
}

std::unique_ptr<asio::ssl::context> make_tls_context(const RelayOptions& options) {
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::single_dh_use);
  apply_tls_policy(tls->native_handle());
  boost::system::error_code ec;
  tls->use_certificate_chain_file(options.cert_file, ec);
  if (ec) throw std::runtime_error("cannot load certificate " + options.cert_file + ": " + ec.message());
  tls->use_private_key_file(options.key_file, asio::ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot load private key " + options.key_file + ": " + ec.message());
  return tls;
}

std::size_t thread_count(const RelayOptions& options) {
  if (options.threads > 0) return options.threads;
  return std::max(1u, std::thread::hardware_concurrency());
}

tcp::endpoint resolve(const char* option, const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) throw std::runtime_error(std::string(option) + ": \"" + host + "\" is not an IP address");
  return {address, port};
}

}  // namespace

struct RelayServer::Impl {
  Impl(asio::io_context& io, const RelayOptions& options)
      : io(io),
        settings(options.settings),
        budget(settings.memory_budget),
        hub(io.get_executor(), settings, metrics, budget),
        cluster(options.cluster ? std::make_unique<ClusterNode>(*options.cluster, hub, io.get_executor(), settings, budget)
                                : nullptr),
        tls(options.plain ? nullptr : make_tls_context(options)),
        acceptor(io),
        shutdown_timer(io),
        context{hub, io.get_executor(), settings, metrics, budget, tls.get()},
        workers(io, thread_count(options)) {
    if (options.metrics) {
      metrics_server.emplace(io, resolve("--metrics", options.metrics->host, options.metrics->port), [this] {
        return metrics.prometheus_text({
            {"zuva_relay_clients", "Clients connected", hub.client_count()},
            {"zuva_relay_sessions", "Sessions, with both sides here or one away", hub.session_count()},
            {"zuva_relay_connections", "Connections holding a place, clients or still opening", context.places.in_use()},
            {"zuva_relay_queued_bytes", "Memory the outgoing queues take, live and away", budget.in_use()},
            {"zuva_relay_memory_budget_bytes", "The limit of zuva_relay_queued_bytes", budget.limit()},
        });
      });
    }
    listen_on(acceptor, resolve("--listen", options.host, options.port), "--listen");
    log_info("Connections are served on %zu threads", thread_count(options));
    context.on_all_closed = [this] { shutdown_timer.cancel(); };
  }

  asio::awaitable<void> accept_loop() {
    asio::steady_timer retry(io);
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(workers.next(), asio::as_tuple(asio::use_awaitable));
      if (context.stopping || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of file descriptors, mostly: wait instead of spinning on the same error.
        log_warning("Accepting a connection failed: %s", ec.message().c_str());
        retry.expires_after(ACCEPT_RETRY_DELAY);
        co_await retry.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      tcp::socket accepted(std::move(socket));
      const auto executor = accepted.get_executor();
      auto place = take_place(accepted, context);
      asio::co_spawn(executor, serve_connection(std::move(accepted), std::move(place), context), log_task_failure);
    }
  }

  void stop() {
    if (context.stopping) return;
    context.stopping = true;
    log_info("Relay stopping: closing %zu connections", hub.client_count());
    boost::system::error_code ignored;
    acceptor.close(ignored);
    if (metrics_server) metrics_server->stop();
    drop_opening();
    close_all(true);
    if (context.open_connections == 0) return;
    shutdown_timer.expires_after(settings.close_timeout);
    shutdown_timer.async_wait([this](boost::system::error_code ec) {
      if (!ec) close_all(false);
    });
  }

  void close_all(bool graceful) {
    hub.close_all(graceful);
    if (cluster) cluster->close_all(graceful);
  }

  // Each on its own thread, where the entry's destructor runs too, so the entry found is alive.
  void drop_opening() {
    const std::lock_guard lock(context.opening_mutex);
    for (const auto& [serial, connection] : context.opening) {
      asio::post(connection.executor, [this, serial = serial] {
        std::function<void()> drop;
        {
          const std::lock_guard still_there(context.opening_mutex);
          const auto found = context.opening.find(serial);
          if (found == context.opening.end()) return;
          drop = found->second.drop;
        }
        drop();
      });
    }
  }

  // After the main thread's io_context has run out of work: the other threads end, and what they
  // told the hub on their way out is done while the hub still exists.
  void finish() {
    workers.finish();
    io.restart();
    io.poll();
  }

  asio::io_context& io;
  RelaySettings settings;
  Metrics metrics;
  MemoryBudget budget;
  Hub hub;
  std::unique_ptr<ClusterNode> cluster;  // with --cluster
  std::unique_ptr<asio::ssl::context> tls;
  tcp::acceptor acceptor;
  asio::steady_timer shutdown_timer;
  ConnectionContext context;
  std::optional<MetricsServer> metrics_server;
  WorkerThreads workers;  // last: its threads end first
};

RelayServer::RelayServer(asio::io_context& io, const RelayOptions& options)
    : _impl(std::make_unique<Impl>(io, options)) {}

RelayServer::~RelayServer() { _impl->finish(); }

tcp::endpoint RelayServer::local_endpoint() const { return _impl->acceptor.local_endpoint(); }

std::optional<tcp::endpoint> RelayServer::metrics_endpoint() const {
  if (!_impl->metrics_server) return std::nullopt;
  return _impl->metrics_server->local_endpoint();
}

void RelayServer::start() {
  if (_impl->metrics_server) _impl->metrics_server->start();
  asio::co_spawn(_impl->io, _impl->accept_loop(), log_task_failure);
}

void RelayServer::stop() { _impl->stop(); }

}  // namespace zuva
