// One WebSocket connection to the relay server. Network thread only; held by std::shared_ptr, and
// kept alive by its own read loop and pending sends. Callbacks run on the network thread inside the
// read loop and must stay valid until the disconnect callback has run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "shared/features.hpp"
#include "shared/models.hpp"
#include "shared/region_update.hpp"

namespace zuva {

class WsStream;

// The extensions this client speaks.
inline constexpr FeatureSet CLIENT_FEATURES = FeatureSet::of({Feature::input2, Feature::regions, Feature::presence});

struct ConnectionSettings {  // defaults are the product values; tests may shrink them
  std::size_t max_message_size = 10'485'760;
  std::chrono::milliseconds open_timeout{30'000};   // resolve + TCP + TLS + WebSocket handshake
  std::chrono::milliseconds close_timeout{10'000};  // closing handshake, whichever side began it
  std::chrono::milliseconds ping_interval{20'000};
  std::chrono::milliseconds pong_timeout{30'000};   // dead when a ping stays unanswered this long
  std::filesystem::path certificate_file;           // empty: resource_path("server.crt")
  FeatureSet features = CLIENT_FEATURES;            // announced in the opening handshake
};

using ControlCallback = std::function<boost::asio::awaitable<void>(ControlMessage)>;  // awaited by the read loop
using FrameCallback = std::function<void(FrameMessage)>;
// The bytes of a tag-2 message, valid during the call; decoding is the receiver's, which answers a
// bad one by asking for a full frame.
using RegionUpdateCallback = std::function<void(std::span<const std::uint8_t>)>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::any_io_executor ex, std::string server_url, ConnectionSettings s = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const;
  // The announced features that the relay announced too (none before connect, or from a base relay).
  FeatureSet relay_features() const { return _relay_features; }
  void set_on_control(ControlCallback on_control);
  void set_on_frame(FrameCallback on_frame);
  // Without one, tag-2 messages are dropped like any other unknown binary message.
  void set_on_region_update(RegionUpdateCallback on_region_update);
  void set_on_disconnect(std::function<void()> on_disconnect);

  // Throws boost::system::system_error or std::runtime_error; on failure nothing is kept.
  boost::asio::awaitable<void> connect();
  // The read loop: returns at once without a socket; otherwise runs until the connection ends and
  // then calls the disconnect callback once. A failure other than a close is its result.
  boost::asio::awaitable<void> listen();
  // Queued at call time, so call order is wire order; no-ops when not connected. Once a closing
  // frame has gone out (before the read loop has ended) they fail with websocket::error::closed.
  boost::asio::awaitable<void> send_control(ControlMessage m);
  boost::asio::awaitable<void> send_frame(FrameMessage f);
  boost::asio::awaitable<void> send_region_update(RegionUpdate u);
  boost::asio::awaitable<void> close();

 private:
  struct Outgoing;
  struct ReadEnd;

  static boost::asio::awaitable<void> _connect(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> _listen(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> _close(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> _write_loop(std::shared_ptr<Connection> self, std::shared_ptr<WsStream> ws);
  static boost::asio::awaitable<void> _ping(std::shared_ptr<Connection> self, std::shared_ptr<WsStream> ws);
  boost::asio::awaitable<ReadEnd> _read_loop(std::shared_ptr<WsStream> ws);
  boost::asio::awaitable<void> _keep_alive(std::shared_ptr<WsStream> ws);
  void _closing_sent();
  boost::asio::awaitable<void> _send(bool text, std::vector<std::uint8_t> bytes);

  boost::asio::any_io_executor _executor;
  std::string _server_url;
  ConnectionSettings _settings;
  std::shared_ptr<WsStream> _ws;
  ControlCallback _on_control;
  FrameCallback _on_frame;
  RegionUpdateCallback _on_region_update;
  std::function<void()> _on_disconnect;
  bool _connected = false;
  FeatureSet _relay_features;

  std::deque<std::shared_ptr<Outgoing>> _write_queue;
  bool _writing = false;
  boost::asio::steady_timer _keep_alive_timer;
  std::optional<std::chrono::steady_clock::time_point> _unanswered_since;  // first ping without a pong
  std::optional<std::chrono::steady_clock::time_point> _close_deadline;    // once a closing frame went out
  bool _ping_in_flight = false;
};

}  // namespace zuva
