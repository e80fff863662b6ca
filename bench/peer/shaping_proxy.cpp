/*
 * Forwards TCP connections while imposing a rate, a delay and a bounded queue on each direction.
 * An accepted client becomes a Link with a second socket to the target; read() stamps each piece
 * with its arrival time and queues it, and deliver() waits for that time, writes the piece and
 * lets reading resume. Handlers run on the proxy's single thread, so Link and Direction need no
 * locks; the byte counts are atomic because callers read them. Pending handlers keep a Link alive,
 * while the proxy holds only weak pointers.
 */
#include "shaping_proxy.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace zuva::bench {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t SEGMENT = 1448;  // what one packet of the link carries
// The sockets facing the senders take little, so that what the link has not taken waits in the
// sender, not unseen in this proxy's kernel buffers.
constexpr int SENDER_FACING_RECEIVE_BUFFER = 16 * 1024;

}  // namespace

// 20 Mbit/s with a 40 ms round trip gives 2,500,000 bytes/s, 20 ms one way and 250,000 bytes of
// queue. Below about 1.3 Mbit/s the 16 KiB floor takes over.
LinkShape home_link(double megabits, std::chrono::milliseconds round_trip) {
  const double rate = megabits * 1e6 / 8;
  return {rate, std::chrono::duration_cast<std::chrono::microseconds>(round_trip) / 2,
          std::max<std::size_t>(16 * 1024, static_cast<std::size_t>(rate * 0.1))};
}

// One way of a link: segments read from `from` leave at the link's rate and arrive one_way later
// at `to`, in order.
struct ShapingProxy::Direction {
  struct Segment {
    std::vector<char> bytes;
    Clock::time_point arrival;
  };
  tcp::socket& from;
  tcp::socket& to;
  std::atomic<std::uint64_t>& count;
  const LinkShape& shape;
  asio::steady_timer timer;
  std::array<char, SEGMENT> buffer{};
  // A deque, because appending leaves the front segment where it is while async_write still reads
  // its bytes.
  std::deque<Segment> on_link;
  std::size_t held = 0;  // bytes queued or on the wire
  Clock::time_point link_free = Clock::now();
  bool reading = false, writing = false;

  Direction(tcp::socket& f, tcp::socket& t, std::atomic<std::uint64_t>& c, const LinkShape& s)
      : from(f), to(t), count(c), shape(s), timer(f.get_executor()) {}

  // The queue plus what is in flight for one_way: 250,000 + 2,500,000 * 0.02 = 300,000 bytes for
  // the link above.
  std::size_t capacity() const {
    return shape.queue_bytes + static_cast<std::size_t>(shape.bytes_per_second * shape.one_way.count() / 1e6);
  }
};

struct ShapingProxy::Link : std::enable_shared_from_this<ShapingProxy::Link> {
  // The sockets are declared before the directions, which hold references to them and take their
  // executor.
  tcp::socket client;
  tcp::socket target;
  Direction up;
  Direction down;

  Link(tcp::socket c, asio::io_context& io, std::atomic<std::uint64_t>& u, std::atomic<std::uint64_t>& d,
       const LinkShape& shape)
      : client(std::move(c)), target(io), up(client, target, u, shape), down(target, client, d, shape) {}

  void read(Direction& way) {
    // One read at a time, as a direction has a single buffer. At capacity reading pauses, so the
    // sender's data backs up into its own socket; held can pass the limit by less than one
    // segment.
    if (way.reading || way.held >= way.capacity()) return;
    way.reading = true;
    way.from.async_read_some(asio::buffer(way.buffer), [self = shared_from_this(), &way](boost::system::error_code ec,
                                                                                          std::size_t n) {
      way.reading = false;
      // The end of the stream arrives as an error too, so one side closing cuts both directions.
      if (ec) return self->cut();
      way.count += n;
      const auto now = Clock::now();
      const auto serialise =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / way.shape.bytes_per_second));
      // An idle link starts sending now, a busy one after the previous segment. At 2,500,000
      // bytes/s a segment of 1448 takes 579 us, so two read together leave 579 and 1158 us later.
      // The rate must be above zero.
      way.link_free = std::max(way.link_free, now) + serialise;
      way.on_link.push_back({std::vector<char>(way.buffer.begin(), way.buffer.begin() + n),
                             way.link_free + way.shape.one_way});
      way.held += n;
      self->deliver(way);
      self->read(way);
    });
  }

  void deliver(Direction& way) {
    // The flag covers both the wait and the write, so segments go out one by one. Arrival times
    // never decrease, so a timer for the front one is enough.
    if (way.writing || way.on_link.empty()) return;
    way.writing = true;
    way.timer.expires_at(way.on_link.front().arrival);
    way.timer.async_wait([self = shared_from_this(), &way](boost::system::error_code ec) {
      if (ec) return self->cut();
      asio::async_write(way.to, asio::buffer(way.on_link.front().bytes),
                        [self, &way](boost::system::error_code ec2, std::size_t n) {
                          way.writing = false;
                          if (ec2) return self->cut();
                          // Bytes count as held until the target's socket has taken them, so a
                          // slow receiver also holds back the sender.
                          way.held -= n;
                          way.on_link.pop_front();
                          self->deliver(way);
                          self->read(way);
                        });
    });
  }

  // May run several times for a link: closing aborts the pending operations, whose handlers call
  // it again and find the sockets closed.
  void cut() {
    boost::system::error_code ignored;
    up.timer.cancel();
    down.timer.cancel();
    // SO_LINGER 0 makes close send a reset, as a dropped network path eventually does.
    for (auto* s : {&client, &target}) {
      if (!s->is_open()) continue;
      s->set_option(asio::socket_base::linger(true, 0), ignored);
      s->close(ignored);
    }
  }
};

ShapingProxy::ShapingProxy(std::uint16_t listen_port, std::uint16_t target_port, LinkShape shape)
    : _acceptor(_io), _target_port(target_port), _shape(shape) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), listen_port);
  _acceptor.open(endpoint.protocol());
  _acceptor.set_option(tcp::acceptor::reuse_address(true));
  // Before listen, so that accepted sockets inherit it and their window scale follows.
  _acceptor.set_option(asio::socket_base::receive_buffer_size(SENDER_FACING_RECEIVE_BUFFER));
  _acceptor.bind(endpoint);
  _acceptor.listen();
  _port = _acceptor.local_endpoint().port();
  // Queued before the thread starts, since run() returns at once when there is no work.
  _accept();
  _thread = std::thread([this] { _io.run(); });
}

ShapingProxy::~ShapingProxy() {
  // Posted so that the sockets are touched on the proxy's thread only. With the acceptor and the
  // links closed, run() is out of work and the join returns.
  asio::post(_io, [this] {
    boost::system::error_code ignored;
    _acceptor.close(ignored);
    for (auto& weak : _links) {
      if (auto link = weak.lock()) link->cut();
    }
  });
  _thread.join();
}

void ShapingProxy::_accept() {
  _acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    auto link = std::make_shared<Link>(std::move(socket), _io, _bytes_up, _bytes_down, _shape);
    _links.push_back(link);
    // Opened by hand so that the buffer size is set before the connection negotiates its window
    // scale.
    link->target.open(tcp::v4());
    link->target.set_option(asio::socket_base::receive_buffer_size(SENDER_FACING_RECEIVE_BUFFER));
    link->target.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), _target_port),
                               [link](boost::system::error_code connect_error) {
                                 if (connect_error) return link->cut();
                                 link->read(link->up);
                                 link->read(link->down);
                               });
    _accept();
  });
}

}  // namespace zuva::bench
