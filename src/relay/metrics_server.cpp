/*
 * Answers plain HTTP requests with coroutines on the shared io_context. One loop accepts
 * connections and starts a detached coroutine for each one it keeps, which reads a single request,
 * answers it and closes. Open sockets are listed by serial number so that stopping can close them.
 * The list and the stopping flag have no lock, so everything must run on one io_context thread,
 * and the object must outlive its coroutines.
 */
#include "relay/metrics_server.hpp"

#include <chrono>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "relay/listen.hpp"
#include "shared/log.hpp"

namespace zuva {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Errors come back as a value beside the result instead of being thrown out of co_await.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(5);
constexpr std::size_t HEADER_LIMIT = 8192;
// A scraper asks one request at a time; this many at once is already a misuse.
constexpr std::size_t MAX_SERVING = 16;

}  // namespace

// Listening starts here, so a busy port throws from the constructor; connections wait in the
// system's queue until start().
MetricsServer::MetricsServer(asio::io_context& io, const tcp::endpoint& endpoint, Render render)
    : _io(io), _acceptor(io), _render(std::move(render)) {
  listen_on(_acceptor, endpoint, "--metrics");
}

void MetricsServer::start() { asio::co_spawn(_io, _accept_loop(), asio::detached); }

void MetricsServer::stop() {
  // Set before closing, so that the accept loop ends even if its wait had just finished with a
  // connection.
  _stopping = true;
  boost::system::error_code ignored;
  _acceptor.close(ignored);
  for (const auto& [serial, socket] : _serving) socket->close(ignored);
}

asio::awaitable<void> MetricsServer::_accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await _acceptor.async_accept(use_tuple);
    if (_stopping || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      log_warning("Metrics endpoint: accepting failed: %s", ec.message().c_str());
      continue;
    }
    if (_serving.size() >= MAX_SERVING) continue;  // closed at once
    asio::co_spawn(_io, _serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> MetricsServer::_serve(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  const std::uint64_t serial = ++_last_serial;
  _serving.emplace(serial, &stream.socket());
  // Declared after stream, so destroyed first: the pointer leaves the list on every co_return
  // before its socket is gone.
  struct Unlist {
    std::unordered_map<std::uint64_t, tcp::socket*>& serving;
    std::uint64_t serial;
    ~Unlist() { serving.erase(serial); }
  } unlist{_serving, serial};

  // One deadline for reading and writing together, as it is not set again before the reply.
  stream.expires_after(REQUEST_TIMEOUT);
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(HEADER_LIMIT);
  const auto [read_ec, read_size] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (read_ec) co_return;
  const auto& request = parser.get();
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::server, "zuva-relay");
  response.set(http::field::connection, "close");
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  const std::string_view target(request.target().data(), request.target().size());
  if (request.method() != http::verb::get) {
    response.result(http::status::method_not_allowed);
    response.body() = "GET only\n";
  } else if (target == "/healthz") {
    response.body() = "ok\n";
  } else if (target == "/metrics") {
    response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    response.body() = _render();
  } else {
    response.result(http::status::not_found);
    response.body() = "not found\n";
  }
  // Sets Content-Length from the body, so it must come after the body is filled in.
  response.prepare_payload();
  co_await http::async_write(stream, response, use_tuple);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace zuva
