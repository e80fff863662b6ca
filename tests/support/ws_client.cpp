#include "support/ws_client.hpp"

#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace zuva::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::deque<WsMessage> inbox;
  bool closed = false;
  int frames = 0;

  void read() {
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      std::lock_guard lock(mutex);
      if (ec) {
        closed = true;
        arrived.notify_all();
        return;
      }
      inbox.push_back({!ws.got_text(), beast::buffers_to_string(buffer.data())});
      buffer.consume(buffer.size());
      arrived.notify_all();
      read();
    });
  }

  void write(bool binary, std::string data) {
    std::promise<void> done;
    asio::post(io, [&] {
      ws.binary(binary);
      beast::error_code ec;
      ws.write(asio::buffer(data), ec);  // the reader is parked in async_read; this write is whole
      done.set_value();
    });
    done.get_future().wait();
  }
};

WsClient::WsClient(std::uint16_t port) : _impl(std::make_unique<Impl>()) {
  beast::get_lowest_layer(_impl->ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  _impl->ws.read_message_max(64 * 1024 * 1024);
  _impl->ws.handshake("127.0.0.1:" + std::to_string(port), "/");
  _impl->read();
  _impl->thread = std::thread([this] { _impl->io.run(); });
}

WsClient::~WsClient() {
  asio::post(_impl->io, [this] { beast::get_lowest_layer(_impl->ws).close(); });
  _impl->thread.join();
}

void WsClient::send(const ControlMessage& message) { _impl->write(false, message.to_json()); }
void WsClient::send_text(const std::string& text) { _impl->write(false, text); }
void WsClient::send_binary(const std::vector<std::uint8_t>& bytes) {
  _impl->write(true, std::string(bytes.begin(), bytes.end()));
}

std::optional<WsMessage> WsClient::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(_impl->mutex);
  if (!_impl->arrived.wait_for(lock, timeout, [&] { return !_impl->inbox.empty() || _impl->closed; })) {
    return std::nullopt;
  }
  if (_impl->inbox.empty()) return std::nullopt;
  WsMessage message = std::move(_impl->inbox.front());
  _impl->inbox.pop_front();
  if (message.binary) ++_impl->frames;
  return message;
}

std::optional<ControlMessage> WsClient::wait_for(MessageType type, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto message = receive(left);
    if (!message) return std::nullopt;
    if (message->binary) continue;
    auto control = ControlMessage::from_json(message->data);
    if (control.type == type) return control;
  }
  return std::nullopt;
}

std::optional<FrameMessage> WsClient::wait_for_frame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto message = receive(left);
    if (!message) return std::nullopt;
    if (!message->binary) continue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message->data.data());
    return FrameMessage::from_bytes({bytes, message->data.size()});
  }
  return std::nullopt;
}

int WsClient::frames_seen() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->frames;
}

bool WsClient::closed() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->closed;
}

}  // namespace zuva::test
