/*
 * Runs every socket on one io_context, served by one thread, while tests script it from outside.
 * Each accepted connection takes a copy of the current modes and gets its own coroutine, which
 * does the handshakes, joins the session list and then reads until the connection ends. Sends,
 * closes and drops are posted to the server thread and worked off by one coroutine per session, so
 * writes never overlap. What the tests observe is recorded under a single mutex; reading it means
 * finding the session first and taking the mutex again afterwards.
 */
#include "support/ws_test_server.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <openssl/ssl.h>

namespace zuva::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Failures arrive as the first tuple element instead of an exception, so a client that goes away
// ends a loop through a plain check.
constexpr auto AS_TUPLE = asio::as_tuple(asio::use_awaitable);
// Replaces Beast's smaller default limit. A message above 64 MiB makes the read fail, which ends
// the session's read loop.
constexpr std::size_t LARGEST_ACCEPTED_MESSAGE = 64 * 1024 * 1024;

}  // namespace

struct WsTestServer::Impl {
  using PlainSocket = websocket::stream<beast::tcp_stream>;
  using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  // Only text and binary use data; the other kinds leave it empty.
  struct Action {
    enum Kind { text, binary, close, close_frame, drop, reset } kind;
    std::string data;
  };

  // Shared between the session list and the coroutines working on it. Sessions are not removed
  // from the list, so indexes stay stable and the records can still be read after the connection
  // has ended.
  struct Session {
    explicit Session(tcp::socket socket) : ws(std::in_place_type<PlainSocket>, std::move(socket)) {}
    Session(tcp::socket socket, asio::ssl::context& tls) : ws(std::in_place_type<TlsSocket>, std::move(socket), tls) {}
    // Lets one generic lambda serve plain and TLS sockets. std::visit needs the same return type
    // from both, which holds here because both streams give the same awaitable type for the same
    // operation.
    template <class F>
    decltype(auto) visit(F&& f) {
      return std::visit(std::forward<F>(f), ws);
    }
    std::variant<PlainSocket, TlsSocket> ws;
    std::deque<Action> actions;  // server thread only
    // True while an act coroutine is draining actions. It keeps queue from starting a second one,
    // whose write could overlap the first; a Beast stream allows only one write at a time.
    bool acting = false;         // server thread only
    ClientFrames raw_frames;     // server thread only
    std::vector<ReceivedMessage> received;  // guarded by Impl::mutex
    bool gone = false;                      // guarded by Impl::mutex
    std::size_t failed_actions = 0;         // guarded by Impl::mutex
    std::string server_name;                // guarded by Impl::mutex
    std::vector<int> close_codes;           // guarded by Impl::mutex
  };

  // The defaults make an ordinary server that records what it reads. Each connection works from
  // the copy taken when it was accepted, except for echoing, which is looked up in the shared
  // modes for each message.
  struct Modes {
    bool handshaking = true;
    bool answering_pings = true;
    bool close_after_handshake = false;
    bool echoing = false;
    bool ignoring = false;
    std::optional<std::string> greeting;
  };

  explicit Impl(std::optional<TestCertificate> certificate) : acceptor(io) {
    if (certificate) {
      // Having a value here is also what selects TLS sessions in accept_loop and the wss scheme in
      // url.
      tls.emplace(asio::ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(certificate->certificate_pem));
      tls->use_private_key(asio::buffer(certificate->private_key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free one. It is read back before the thread starts and not
    // changed later, so port() and url() need no lock. The accept loop spawned here first runs
    // once the thread calls io.run().
    open_acceptor(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
    thread = std::thread([this] { io.run(); });
  }

  // Pending accepts and reads would keep run() going for good, so the context is stopped, not
  // drained. The join must come before the members go, since a handler could still be using them.
  ~Impl() {
    work.reset();
    io.stop();
    thread.join();
  }

  // Reusing the address: its connections may live on, or lie in TIME_WAIT, while it is bound anew.
  void open_acceptor(const tcp::endpoint& endpoint) {
    // Called by the constructor before the thread exists, and later on the server thread, so two
    // threads never touch the acceptor at once. Each call starts a new accept loop; the earlier
    // one ended when its acceptor was closed.
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    asio::co_spawn(io, accept_loop(), asio::detached);
  }

  // Runs work on the server thread and waits for it.
  void run(asio::awaitable<void> work) {
    // Shared with the completion handler, because after a timeout this function leaves while the
    // coroutine may still finish and set the result. Must not be called on the server thread,
    // which would then wait for itself.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    asio::co_spawn(io, std::move(work), [done](std::exception_ptr failure) {
      if (failure) {
        done->set_exception(failure);
      } else {
        done->set_value();
      }
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      throw std::runtime_error("test server: action timed out");
    }
    // Rethrows in the calling thread what the coroutine threw, such as a failed bind in
    // set_refusing.
    future.get();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(AS_TUPLE);
      if (ec) co_return;  // the acceptor was closed
      socket.set_option(tcp::no_delay(true), ec);
      Modes current;
      {
        std::lock_guard lock(mutex);
        ++tcp_accepts;
        current = modes;
      }
      if (!current.handshaking) {
        // Storing the socket keeps the connection open. Letting it go out of scope would close it,
        // and the client would see an end instead of silence.
        silent.push_back(std::move(socket));
        continue;
      }
      auto session = tls ? std::make_shared<Session>(std::move(socket), *tls)
                         : std::make_shared<Session>(std::move(socket));
      // Detached, so a slow handshake does not hold up the next accept. Sessions may therefore
      // enter the list in another order than they were accepted.
      asio::co_spawn(io, run_session(session, current), asio::detached);
    }
  }

  asio::awaitable<void> run_session(std::shared_ptr<Session> session, Modes current) {
    const auto server_name = co_await session->visit([](auto& ws) { return accept(ws); });
    // A failed handshake leaves no session behind; it shows only in tcp_accepts.
    if (!server_name) co_return;
    {
      // Listed only after the handshake, so an action queued through an index cannot write to a
      // stream that is not open yet.
      std::lock_guard lock(mutex);
      session->server_name = *server_name;
      sessions.push_back(session);
    }
    if (current.close_after_handshake) {
      // Completes once the client has answered the close or the connection failed. A greeting is
      // not sent in this mode, as the coroutine returns before reaching it.
      co_await session->visit([](auto& ws) { return ws.async_close(websocket::close_code::normal, AS_TUPLE); });
      mark_gone(*session);
      co_return;
    }
    if (current.greeting) queue(session, {Action::text, *current.greeting});
    // Beast answers pings only while a read is running, so leaving out the read is enough. It also
    // means gone stays false for this session.
    if (!current.answering_pings) co_return;  // kept open by `sessions`, never read
    if (current.ignoring) {
      co_await read_raw(session);
      mark_gone(*session);
      co_return;
    }
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await session->visit([&](auto& ws) { return ws.async_read(buffer, AS_TUPLE); });
      if (ec) break;
      const auto data = buffer.cdata();
      const bool text = session->visit([](auto& ws) { return ws.got_text(); });
      std::string message(static_cast<const char*>(data.data()), size);
      bool echoing = false;
      {
        std::lock_guard lock(mutex);
        // Taken from the live modes, not from current, so switching echoing also affects
        // connections that are already open.
        echoing = modes.echoing;
        // Recorded before the echo is queued: once a client has the echo, received() already holds
        // the message.
        session->received.push_back({text, message});
      }
      if (echoing) queue(session, {text ? Action::text : Action::binary, std::move(message)});
      // Reads append to the buffer. Without this, "cd" after "ab" would leave "abcd" with size 2,
      // and the second message would be recorded as "ab" again.
      buffer.consume(buffer.size());
    }
    mark_gone(*session);
  }

  // Below the WebSocket layer, so that nothing the client sends gets an answer.
  asio::awaitable<void> read_raw(std::shared_ptr<Session> session) {
    std::array<char, 64 * 1024> chunk;
    for (;;) {
      // The layer below WebSocket is the TCP stream, or the TLS stream, which hands over decrypted
      // bytes.
      auto [ec, size] = co_await session->visit(
          [&](auto& ws) { return ws.next_layer().async_read_some(asio::buffer(chunk), AS_TUPLE); });
      if (ec) co_return;
      auto messages = session->raw_frames.take(chunk.data(), size);
      std::lock_guard lock(mutex);
      for (auto& message : messages) session->received.push_back(std::move(message));
      // raw_frames belongs to the server thread, so the test threads get this copy, renewed under
      // the mutex after each chunk.
      session->close_codes = session->raw_frames.close_codes();
    }
  }

  // Returns the SNI host name (empty when none) once the handshakes are done, nothing on failure.
  template <class Ws>
  static asio::awaitable<std::optional<std::string>> accept(Ws& ws) {
    // Stays empty for a plain socket. An empty name is still a success: the caller tests the
    // optional, not the string.
    std::string server_name;
    if constexpr (std::is_same_v<Ws, TlsSocket>) {
      auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, AS_TUPLE);
      if (ec) co_return std::nullopt;
      if (const char* sni = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) {
        server_name = sni;
      }
    }
    // No handshake or idle timeout and no pings of its own, so the server does not end a quiet
    // connection and only the client's timeouts act. Set before async_accept so that it covers the
    // handshake too.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                 false});
    ws.read_message_max(LARGEST_ACCEPTED_MESSAGE);
    auto [ec] = co_await ws.async_accept(AS_TUPLE);
    if (ec) co_return std::nullopt;
    co_return server_name;
  }

  void mark_gone(Session& session) {
    std::lock_guard lock(mutex);
    session.gone = true;
  }

  // Any negative index means the newest: with three sessions -1 gives index 2, while 3 throws. The
  // lock is released on return, and the shared pointer keeps the session alive for the caller.
  std::shared_ptr<Session> session_at(int index) const {
    std::lock_guard lock(mutex);
    if (sessions.empty()) throw std::runtime_error("test server: no connection yet");
    const std::size_t at = index < 0 ? sessions.size() - 1 : static_cast<std::size_t>(index);
    if (at >= sessions.size()) throw std::runtime_error("test server: no such connection");
    return sessions[at];
  }

  // The session is fixed at the call, so a later connection does not redirect an action meant for
  // the latest one. If act is already running, it picks up the new entry itself.
  void queue(std::shared_ptr<Session> session, Action action) {
    asio::post(io, [this, session, action = std::move(action)]() mutable {
      session->actions.push_back(std::move(action));
      if (session->acting) return;
      session->acting = true;
      asio::co_spawn(io, act(session), asio::detached);
    });
  }

  // Nothing suspends between finding the queue empty and clearing acting, so no action can slip in
  // and be left behind. A failure is counted and the next action is still tried.
  asio::awaitable<void> act(std::shared_ptr<Session> session) {
    while (!session->actions.empty()) {
      // Moved into the coroutine's frame because the write refers to its data until it completes,
      // while queue may add entries to the deque meanwhile.
      const Action action = std::move(session->actions.front());
      session->actions.pop_front();
      const error_code ec = co_await perform(*session, action);
      if (ec) {
        std::lock_guard lock(mutex);
        ++session->failed_actions;
      }
    }
    session->acting = false;
  }

  static asio::awaitable<error_code> perform(Session& session, const Action& action) {
    switch (action.kind) {
      case Action::text:
      case Action::binary: {
        auto [ec, size] = co_await session.visit([&](auto& ws) {
          ws.text(action.kind == Action::text);
          return ws.async_write(asio::buffer(action.data), AS_TUPLE);
        });
        co_return ec;
      }
      case Action::close: {
        // Lasts until the client answers or the connection fails, as accept sets no timeout. Later
        // actions on this connection wait behind it.
        auto [ec] = co_await session.visit(
            [](auto& ws) { return ws.async_close(websocket::close_code::normal, AS_TUPLE); });
        co_return ec;
      }
      case Action::close_frame: {
        // The last two bytes are the close code in network order: 0x03 * 256 + 0xE8 = 1000.
        static constexpr unsigned char NORMAL_CLOSE[] = {0x88, 0x02, 0x03, 0xE8};  // server frames are unmasked
        // The stream does not learn of this frame and still counts as open, so the session goes on
        // reading.
        auto [ec, size] = co_await session.visit(
            [](auto& ws) { return asio::async_write(ws.next_layer(), asio::buffer(NORMAL_CLOSE), AS_TUPLE); });
        co_return ec;
      }
      case Action::drop:
      case Action::reset: {
        error_code ec;
        // Closes the TCP socket under all layers, so neither a WebSocket close frame nor a TLS
        // shutdown goes out. A read in progress then fails and ends the session's loop.
        session.visit([&](auto& ws) {
          auto& socket = beast::get_lowest_layer(ws).socket();
          // With a linger time of zero, closing sends a reset and discards unsent data instead of
          // ending the stream in order.
          if (action.kind == Action::reset) socket.set_option(asio::socket_base::linger(true, 0), ec);
          socket.close(ec);
        });
        co_return ec;
      }
    }
    co_return error_code{};
  }

  // While refusing, a socket that is bound but does not listen keeps the port, so that no other
  // process on this machine can take it meanwhile and answer in our place.
  asio::awaitable<void> set_refusing(bool refusing) {
    // An open acceptor means not refusing, so asking for the state already in force changes
    // nothing.
    if (refusing != acceptor.is_open()) co_return;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    if (refusing) {
      // The listener must be closed before port_keeper can bind the same port. Connections
      // accepted earlier are separate sockets and live on.
      acceptor.close();
      port_keeper.open(endpoint.protocol());
      port_keeper.set_option(tcp::socket::reuse_address(true));
      port_keeper.bind(endpoint);
    } else {
      port_keeper.close();
      open_acceptor(endpoint);
    }
  }

  // Declared first and so destroyed last, after the acceptor and sockets that are registered with
  // it.
  asio::io_context io;
  // Keeps run() from returning while nothing is pending, for example while refusing with no open
  // connection.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor;
  tcp::socket port_keeper{io};
  unsigned short port = 0;
  std::vector<tcp::socket> silent;  // server thread only

  // Guards the modes, the accept counter, the session list and the fields of Session marked so.
  // Not recursive: code holding it must not call session_at or mark_gone.
  mutable std::mutex mutex;
  Modes modes;
  std::size_t tcp_accepts = 0;
  std::vector<std::shared_ptr<Session>> sessions;

  std::thread thread;
};

WsTestServer::WsTestServer(std::optional<TestCertificate> tls) : _impl(std::make_unique<Impl>(std::move(tls))) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
WsTestServer::~WsTestServer() = default;

unsigned short WsTestServer::port() const { return _impl->port; }

std::string WsTestServer::url(const std::string& host) const {
  return (_impl->tls ? "wss://" : "ws://") + host + ":" + std::to_string(_impl->port);
}

// Returns only when the switch is done, so a connect made afterwards already meets the new state.
void WsTestServer::set_refusing(bool refusing) { _impl->run(_impl->set_refusing(refusing)); }

// Like the other mode setters, it must come before the client connects, since accept_loop copies
// the modes right after the accept.
void WsTestServer::set_handshaking(bool handshaking) {
  std::lock_guard lock(_impl->mutex);
  _impl->modes.handshaking = handshaking;
}

void WsTestServer::set_answering_pings(bool answering) {
  std::lock_guard lock(_impl->mutex);
  _impl->modes.answering_pings = answering;
}

void WsTestServer::set_close_after_handshake(bool close) {
  std::lock_guard lock(_impl->mutex);
  _impl->modes.close_after_handshake = close;
}

void WsTestServer::set_ignoring(bool ignoring) {
  std::lock_guard lock(_impl->mutex);
  _impl->modes.ignoring = ignoring;
}

void WsTestServer::set_greeting(std::optional<std::string> text) {
  std::lock_guard lock(_impl->mutex);
  _impl->modes.greeting = std::move(text);
}

void WsTestServer::set_echoing(bool echoing) {
  std::lock_guard lock(_impl->mutex);
  _impl->modes.echoing = echoing;
}

// The connection is looked up in the calling thread, so a missing one throws here; a failed write
// only shows in failed_actions.
void WsTestServer::send_text(const std::string& text, int connection) {
  _impl->queue(_impl->session_at(connection), {Impl::Action::text, text});
}

void WsTestServer::send_binary(const std::vector<std::uint8_t>& bytes, int connection) {
  _impl->queue(_impl->session_at(connection), {Impl::Action::binary, std::string(bytes.begin(), bytes.end())});
}

void WsTestServer::close(int connection) { _impl->queue(_impl->session_at(connection), {Impl::Action::close, {}}); }
void WsTestServer::send_close_frame(int connection) {
  _impl->queue(_impl->session_at(connection), {Impl::Action::close_frame, {}});
}
void WsTestServer::drop(int connection) { _impl->queue(_impl->session_at(connection), {Impl::Action::drop, {}}); }
void WsTestServer::reset(int connection) { _impl->queue(_impl->session_at(connection), {Impl::Action::reset, {}}); }

std::size_t WsTestServer::connection_count() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->sessions.size();
}

std::size_t WsTestServer::tcp_accept_count() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->tcp_accepts;
}

std::vector<ReceivedMessage> WsTestServer::received(int connection) const {
  // session_at takes and releases the mutex itself, so it has to run before the lock below; the
  // other observers keep the same order.
  const auto session = _impl->session_at(connection);
  std::lock_guard lock(_impl->mutex);
  return session->received;
}

std::size_t WsTestServer::received_count(int connection) const {
  const auto session = _impl->session_at(connection);
  std::lock_guard lock(_impl->mutex);
  return session->received.size();
}

std::vector<int> WsTestServer::close_codes(int connection) const {
  const auto session = _impl->session_at(connection);
  std::lock_guard lock(_impl->mutex);
  return session->close_codes;
}

std::size_t WsTestServer::failed_actions(int connection) const {
  const auto session = _impl->session_at(connection);
  std::lock_guard lock(_impl->mutex);
  return session->failed_actions;
}

std::string WsTestServer::server_name(int connection) const {
  const auto session = _impl->session_at(connection);
  std::lock_guard lock(_impl->mutex);
  return session->server_name;
}

// Set by the read side only. A failed send does not raise it, and it stays false for connections
// that are never read.
bool WsTestServer::peer_gone(int connection) const {
  const auto session = _impl->session_at(connection);
  std::lock_guard lock(_impl->mutex);
  return session->gone;
}

}  // namespace zuva::test
