#include "client/network/connection.hpp"

#include <charconv>
#include <exception>
#include <span>
#include <stdexcept>
#include <string_view>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/system_error.hpp>

#include "client/network/tls_trust.hpp"
#include "client/network/ws_stream.hpp"
#include "client/network/ws_url.hpp"
#include "shared/base_dir.hpp"
#include "shared/log.hpp"
#include "shared/sealed_carrier.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Pings kept for their pongs beyond this were answered without their payload: the oldest are forgotten.
constexpr std::size_t MAX_SENT_PINGS = 16;

asio::awaitable<void> nothing() { co_return; }

asio::awaitable<void> failed(error_code ec) {
  throw boost::system::system_error(ec);
  co_return;
}

}  // namespace

// One queued message; its sender waits on `sent`, which the writer cancels when the write is over.
struct Connection::Outgoing {
  Outgoing(const asio::any_io_executor& ex, bool is_text, std::vector<std::uint8_t> data)
      : text(is_text), bytes(std::move(data)), sent(ex, Clock::time_point::max()) {}
  bool text;
  std::vector<std::uint8_t> bytes;
  asio::steady_timer sent;
  bool finished = false;
  error_code result;
};

// How the read loop ended: `lost` for a transport failure, `failure` for a decoding or callback error.
struct Connection::ReadEnd {
  bool lost = false;
  std::exception_ptr failure;
};

Connection::Connection(asio::any_io_executor ex, std::string server_url, ConnectionSettings s)
    : _executor(std::move(ex)), _server_url(std::move(server_url)), _settings(std::move(s)), _keep_alive_timer(_executor) {}

Connection::~Connection() = default;

bool Connection::connected() const { return _connected; }
void Connection::set_on_control(ControlCallback on_control) { _on_control = std::move(on_control); }
void Connection::set_on_frame(FrameCallback on_frame) { _on_frame = std::move(on_frame); }

void Connection::set_on_region_update(RegionUpdateCallback on_region_update) {
  _on_region_update = std::move(on_region_update);
}
void Connection::set_on_sealed(SealedCallback on_sealed) { _on_sealed = std::move(on_sealed); }
void Connection::set_on_disconnect(std::function<void()> on_disconnect) { _on_disconnect = std::move(on_disconnect); }
void Connection::set_on_round_trip(RoundTripCallback on_round_trip) { _on_round_trip = std::move(on_round_trip); }

void Connection::measure_round_trip(bool on) {
  if (on == _measuring) return;
  _measuring = on;
  _next_measure = Clock::now();
  // The keep-alive wakes and takes the new schedule.
  _keep_alive_timer.cancel();
}

asio::awaitable<void> Connection::connect() { return _connect(shared_from_this()); }
asio::awaitable<void> Connection::listen() { return _listen(shared_from_this()); }
asio::awaitable<void> Connection::close() { return _close(shared_from_this()); }

asio::awaitable<void> Connection::_connect(std::shared_ptr<Connection> self) {
  if (self->_ws) throw std::logic_error("Connection::connect called twice");
  const WsUrl url = parse_ws_url(self->_server_url);
  std::optional<TlsTrust> trust;
  if (url.secure) {
    const auto& file = self->_settings.certificate_file;
    trust = make_tls_trust(file.empty() ? resource_path("server.crt") : file);
  }
  const auto deadline = Clock::now() + self->_settings.open_timeout;
  // A named value: GCC 12 destroys a braced temporary argument of a coroutine twice.
  WsOptions options{self->_settings.max_message_size, self->_settings.close_timeout,
                    self->_settings.features.header_value()};
  auto [ec, ws] = co_await WsStream::open(url, std::move(trust), deadline, options);
  // Opening fails by raising: a failed attempt is its attempter's to catch and log.
  if (ec) throw boost::system::system_error(ec);
  // Pongs are only seen inside the read loop, which holds the connection.
  ws->set_on_pong([raw = self.get()](std::string_view payload) { raw->_on_pong(payload); });
  ws->set_on_closing([raw = self.get()] { raw->_closing_sent(); });
  if (const auto& announced = ws->peer_features()) {
    self->_relay_features = FeatureSet::parse(*announced).common(self->_settings.features);
  }
  self->_ws = std::move(ws);
  self->_connected = true;
  log_info("Connected to server: %s", self->_server_url.c_str());
}

asio::awaitable<void> Connection::_listen(std::shared_ptr<Connection> self) {
  using namespace asio::experimental::awaitable_operators;
  const auto ws = self->_ws;
  if (!ws) co_return;

  std::exception_ptr failure;
  try {
    const auto end = co_await (self->_keep_alive(ws) || self->_read_loop(ws));
    if (end.index() == 0) {
      log_info("Connection lost");  // the keep-alive declared the peer dead
    } else {
      const ReadEnd& read_end = std::get<1>(end);
      if (read_end.lost) log_info("Connection lost");
      failure = read_end.failure;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  self->_connected = false;
  if (const auto on_disconnect = self->_on_disconnect) on_disconnect();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<Connection::ReadEnd> Connection::_read_loop(std::shared_ptr<WsStream> ws) {
  namespace websocket = boost::beast::websocket;
  boost::beast::flat_buffer buffer;
  ReadEnd end;
  try {
    for (;;) {
      const auto [ec, text] = co_await ws->read(buffer);
      if (ec) {
        // A close frame ends the stream quietly, and so does our own cancellation.
        end.lost = ec != websocket::error::closed && ec != asio::error::operation_aborted;
        break;
      }
      const auto data = buffer.cdata();
      if (text) {
        ControlMessage message =
            ControlMessage::from_json(std::string_view(static_cast<const char*>(data.data()), data.size()));
        if (const auto on_control = _on_control) co_await on_control(std::move(message));
      } else {
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
        if (is_binary_message(bytes) && _on_frame) {
          FrameMessage frame = FrameMessage::from_bytes(bytes);
          const auto on_frame = _on_frame;
          on_frame(std::move(frame));
        } else if (!bytes.empty() && bytes[0] == REGION_UPDATE_TAG && _on_region_update) {
          const auto on_region_update = _on_region_update;
          on_region_update(bytes);
        } else if (!bytes.empty() && bytes[0] == SEALED_TAG && _on_sealed) {
          const auto on_sealed = _on_sealed;
          co_await on_sealed(bytes);
        }
      }
      buffer.consume(buffer.size());
    }
  } catch (...) {
    end.failure = std::current_exception();
  }
  co_return end;
}

// Pings every ping_interval; returns (after dropping the socket) once a ping has gone unanswered
// for pong_timeout, or a closing frame for close_timeout. Ends by operation_aborted when the read
// loop finishes first.
asio::awaitable<void> Connection::_keep_alive(std::shared_ptr<WsStream> ws) {
  auto next_ping = Clock::now() + _settings.ping_interval;
  for (;;) {
    auto wake = next_ping;
    if (_measuring) wake = std::min(wake, _next_measure);
    if (_unanswered) wake = std::min(wake, _unanswered->since + _settings.pong_timeout);
    if (_close_deadline) wake = std::min(wake, *_close_deadline);
    _keep_alive_timer.expires_at(wake);
    const auto [ec] = co_await _keep_alive_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // A wait cut short by a closing frame only brings its deadline in; the read loop's end stops it.
    if (ec && (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(ec);
    }

    const auto now = Clock::now();
    if ((_unanswered && now >= _unanswered->since + _settings.pong_timeout) ||
        (_close_deadline && now >= *_close_deadline)) {
      ws->abort();
      co_return;
    }
    if (now >= next_ping && !_close_deadline) {
      // A ping can wait behind a large message; the deadline above runs regardless.
      _start_ping(ws);
      if (!_unanswered) _unanswered = Unanswered{_pings, now};
      next_ping = now + _settings.ping_interval;
    }
    if (_measuring && now >= _next_measure && !_close_deadline) {
      _start_ping(ws);
      _next_measure = now + _settings.measure_interval;
    }
  }
}

void Connection::_start_ping(const std::shared_ptr<WsStream>& ws) {
  if (_ping_in_flight) return;
  _ping_in_flight = true;
  asio::co_spawn(_executor, _ping(shared_from_this(), ws, ++_pings), asio::detached);
}

// Pongs come in order, and a peer may answer only the newest of several pings: a pong answers its
// own ping and every earlier one.
void Connection::_on_pong(std::string_view payload) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(payload.data(), payload.data() + payload.size(), number);
  if (error != std::errc{} || end != payload.data() + payload.size()) {
    // Not an answer to one of ours, yet the peer is alive, as any pong has always said.
    _unanswered.reset();
    return;
  }
  if (_unanswered && number >= _unanswered->ping) _unanswered.reset();
  while (!_sent_pings.empty() && _sent_pings.front().number < number) _sent_pings.pop_front();
  if (_sent_pings.empty() || _sent_pings.front().number != number) return;
  const auto round_trip = Clock::now() - _sent_pings.front().at;
  _sent_pings.pop_front();
  if (const auto on_round_trip = _on_round_trip) on_round_trip(round_trip);
}

// The library waits for the peer's end of a close without a deadline when it began the close
// inside a read (a message too big, a malformed one, an answer to the peer's close): a peer that
// ignores it would otherwise hold the connection until the keep-alive gives up.
void Connection::_closing_sent() {
  if (_close_deadline) return;
  _close_deadline = Clock::now() + _settings.close_timeout;
  _keep_alive_timer.cancel();
}

asio::awaitable<void> Connection::_ping(std::shared_ptr<Connection> self, std::shared_ptr<WsStream> ws,
                                        std::uint64_t number) {
  auto& sent = self->_sent_pings;
  sent.push_back({number, Clock::now()});
  if (sent.size() > MAX_SENT_PINGS) sent.pop_front();
  // A failed ping needs no handling here: the read loop sees the broken connection, and an
  // unanswered ping runs into the deadline.
  const std::string payload = std::to_string(number);
  co_await ws->ping(payload);
  // Timed from when it left, as a ping can wait behind a large message; one whose pong came first
  // was timed from its queueing.
  for (auto& ping : sent) {
    if (ping.number == number) ping.at = Clock::now();
  }
  self->_ping_in_flight = false;
}

asio::awaitable<void> Connection::send_control(ControlMessage m) {
  if (!_ws || !_connected) return nothing();
  const std::string text = m.to_json();
  return _send(true, std::vector<std::uint8_t>(text.begin(), text.end()));
}

asio::awaitable<void> Connection::send_frame(FrameMessage f) {
  if (!_ws || !_connected) return nothing();
  return _send(false, f.to_bytes());
}

asio::awaitable<void> Connection::send_region_update(RegionUpdate u) {
  if (!_ws || !_connected) return nothing();
  return _send(false, u.to_bytes());
}

asio::awaitable<void> Connection::send_sealed(std::string carrier) {
  if (!_ws || !_connected) return nothing();
  return _send(false, std::vector<std::uint8_t>(carrier.begin(), carrier.end()));
}

// Not a coroutine: the message joins the queue now, and only the returned wait is deferred.
asio::awaitable<void> Connection::_send(bool text, std::vector<std::uint8_t> bytes) {
  // Nothing more may follow a closing frame; the caller learns that its message went nowhere.
  if (!_ws->is_open()) return failed(boost::beast::websocket::error::closed);
  auto outgoing = std::make_shared<Outgoing>(_executor, text, std::move(bytes));
  _write_queue.push_back(outgoing);
  if (!_writing) {
    _writing = true;
    asio::co_spawn(_executor, _write_loop(shared_from_this(), _ws), asio::detached);
  }
  return [](std::shared_ptr<Outgoing> out) -> asio::awaitable<void> {
    if (!out->finished) co_await out->sent.async_wait(asio::as_tuple(asio::use_awaitable));
    // A sender cancelled while waiting stops waiting; its message still goes out whole.
    if (!out->finished) throw boost::system::system_error(asio::error::operation_aborted);
    if (out->result) throw boost::system::system_error(out->result);
  }(std::move(outgoing));
}

asio::awaitable<void> Connection::_write_loop(std::shared_ptr<Connection> self, std::shared_ptr<WsStream> ws) {
  while (!self->_write_queue.empty()) {
    const auto out = self->_write_queue.front();
    out->result = ws->is_open() ? co_await ws->write(out->text, asio::buffer(out->bytes))
                                : error_code(boost::beast::websocket::error::closed);
    self->_write_queue.pop_front();
    out->finished = true;
    out->sent.cancel();
  }
  self->_writing = false;
}

asio::awaitable<void> Connection::_close(std::shared_ptr<Connection> self) {
  self->_connected = false;
  // Forgotten at once, so a second close finds nothing; the read loop and the writer hold their own.
  const auto ws = std::move(self->_ws);
  if (!ws || !ws->is_open()) co_return;
  // A failed closing handshake leaves nothing to do: the socket is gone either way.
  co_await ws->close();
}

}  // namespace zuva
