// One WebSocket connection to the relay server. Network thread only; held by std::shared_ptr, and
// kept alive by its own read loop and pending sends. Callbacks run on the network thread inside the
// read loop and must stay valid until the disconnect callback has run. The round trip it measures is
// to the relay server and back (pings are answered by the relay, not by the session's partner): the
// only peer whose answer the protocol can time.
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
#include <string_view>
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
inline constexpr FeatureSet CLIENT_FEATURES =
    FeatureSet::of({Feature::input2, Feature::regions, Feature::presence, Feature::e2e});

struct ConnectionSettings {  // defaults are the product values; tests may shrink them
  std::size_t max_message_size = 10'485'760;
  std::chrono::milliseconds open_timeout{30'000};   // resolve + TCP + TLS + WebSocket handshake
  std::chrono::milliseconds close_timeout{10'000};  // closing handshake, whichever side began it
  std::chrono::milliseconds ping_interval{20'000};
  std::chrono::milliseconds pong_timeout{30'000};   // dead when a ping stays unanswered this long
  std::chrono::milliseconds measure_interval{2'000};  // the pings of measure_round_trip(true)
  std::filesystem::path certificate_file;           // empty: resource_path("server.crt")
  FeatureSet features = CLIENT_FEATURES;            // announced in the opening handshake
};

using ControlCallback = std::function<boost::asio::awaitable<void>(ControlMessage)>;  // awaited by the read loop
using FrameCallback = std::function<void(FrameMessage)>;
// The bytes of a tag-2 message, valid during the call; decoding is the receiver's, which answers a
// bad one by asking for a full frame.
using RegionUpdateCallback = std::function<void(std::span<const std::uint8_t>)>;
// The bytes of a tag-3 sealed carrier, valid until the returned wait ends; awaited by the read loop,
// as what it opens to goes the way of the message it seals.
using SealedCallback = std::function<boost::asio::awaitable<void>(std::span<const std::uint8_t>)>;
// From a ping written to its pong.
using RoundTripCallback = std::function<void(std::chrono::steady_clock::duration)>;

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
  // Without one, tag-3 messages are dropped like any other unknown binary message.
  void set_on_sealed(SealedCallback on_sealed);
  void set_on_disconnect(std::function<void()> on_disconnect);
  // Called with the round trip of every answered ping, the keep-alive's and the measuring ones.
  void set_on_round_trip(RoundTripCallback on_round_trip);
  // While on, a ping every measure_interval (the first at once) keeps the round trip fresh. Those
  // pings start no deadline: the keep-alive's alone declares the link dead, as without them, and a
  // pong clears it only when it answers the keep-alive's ping or a later one.
  void measure_round_trip(bool on);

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
  // A tag-3 carrier as sealed by the session.
  boost::asio::awaitable<void> send_sealed(std::string carrier);
  boost::asio::awaitable<void> close();

 private:
  struct Outgoing;
  struct ReadEnd;
  struct SentPing {
    std::uint64_t number;  // the ping's payload, in decimal
    std::chrono::steady_clock::time_point at;
  };
  struct Unanswered {
    std::uint64_t ping;  // the keep-alive's ping, or the one in flight when it was due
    std::chrono::steady_clock::time_point since;
  };

  static boost::asio::awaitable<void> _connect(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> _listen(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> _close(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> _write_loop(std::shared_ptr<Connection> self, std::shared_ptr<WsStream> ws);
  // Sends a ping unless one is being written; either way the newest ping's number is _pings.
  void _start_ping(const std::shared_ptr<WsStream>& ws);
  static boost::asio::awaitable<void> _ping(std::shared_ptr<Connection> self, std::shared_ptr<WsStream> ws,
                                            std::uint64_t number);
  void _on_pong(std::string_view payload);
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
  SealedCallback _on_sealed;
  std::function<void()> _on_disconnect;
  RoundTripCallback _on_round_trip;
  bool _connected = false;
  FeatureSet _relay_features;

  std::deque<std::shared_ptr<Outgoing>> _write_queue;
  bool _writing = false;
  boost::asio::steady_timer _keep_alive_timer;
  std::optional<Unanswered> _unanswered;  // the keep-alive's first ping without a pong
  std::optional<std::chrono::steady_clock::time_point> _close_deadline;    // once a closing frame went out
  bool _ping_in_flight = false;
  std::uint64_t _pings = 0;
  std::deque<SentPing> _sent_pings;  // unanswered, oldest first
  bool _measuring = false;
  std::chrono::steady_clock::time_point _next_measure;
};

}  // namespace zuva
