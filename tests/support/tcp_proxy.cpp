#include "support/tcp_proxy.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace zuva::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t SEGMENT = 1448;        // what one packet of a link with a rate carries
constexpr std::size_t BUFFER = 64 * 1024;    // what a direction without a rate reads at once
// The sockets facing the sender of a direction with a rate take little, so that what the link has
// not taken waits in the sender, not unseen in this proxy's kernel buffers.
constexpr int SENDER_FACING_RECEIVE_BUFFER = 16 * 1024;

}  // namespace

// One way of a link: pieces read from `from` leave at the link's rate and arrive one_way later at
// `to`, in order.
struct TcpProxy::Direction {
  struct Piece {
    std::vector<char> bytes;
    Clock::time_point arrival;
  };
  tcp::socket& from;
  tcp::socket& to;
  std::atomic<std::uint64_t>& count;
  const LinkShape shape;
  asio::steady_timer timer;
  std::array<char, BUFFER> buffer{};
  std::deque<Piece> on_link;
  std::size_t held = 0;  // bytes queued or on the wire
  Clock::time_point link_free = Clock::now();
  bool reading = false, writing = false;

  Direction(tcp::socket& f, tcp::socket& t, std::atomic<std::uint64_t>& c, const LinkShape& s)
      : from(f), to(t), count(c), shape(s), timer(f.get_executor()) {}

  std::size_t piece_size() const { return shape.bytes_per_second > 0 ? SEGMENT : BUFFER; }
  // The queue and what is on the wire; a link holds one piece at least.
  std::size_t capacity() const {
    const auto on_wire = static_cast<std::size_t>(shape.bytes_per_second * shape.one_way.count() / 1e6);
    return std::max(piece_size(), shape.queue_bytes + on_wire);
  }
  // When the piece of n bytes read now arrives: once the link has sent the ones before it and it.
  Clock::time_point arrival(std::size_t n) {
    link_free = std::max(link_free, Clock::now());
    if (shape.bytes_per_second > 0) {
      const std::chrono::duration<double> sending(n / shape.bytes_per_second);
      link_free += std::chrono::duration_cast<Clock::duration>(sending);
    }
    return link_free + shape.one_way;
  }
};

struct TcpProxy::Link : std::enable_shared_from_this<TcpProxy::Link> {
  tcp::socket client;
  tcp::socket target;
  Direction up;
  Direction down;

  Record& down_record;

  Link(tcp::socket c, asio::io_context& io, std::atomic<std::uint64_t>& u, std::atomic<std::uint64_t>& d,
       const LinkShape& up_shape, const LinkShape& down_shape, Record& record)
      : client(std::move(c)), target(io), up(client, target, u, up_shape), down(target, client, d, down_shape),
        down_record(record) {}

  void read(Direction& way) {
    if (way.reading || way.held >= way.capacity()) return;
    way.reading = true;
    way.from.async_read_some(asio::buffer(way.buffer.data(), way.piece_size()),
                             [self = shared_from_this(), &way](boost::system::error_code ec, std::size_t n) {
                               way.reading = false;
                               if (ec) return self->cut();
                               way.count += n;
                               if (&way == &self->down && self->down_record.on) {
                                 std::lock_guard lock(self->down_record.lock);
                                 self->down_record.bytes.append(way.buffer.data(), n);
                               }
                               way.on_link.push_back({std::vector<char>(way.buffer.begin(), way.buffer.begin() + n),
                                                      way.arrival(n)});
                               way.held += n;
                               self->deliver(way);
                               self->read(way);
                             });
  }

  void deliver(Direction& way) {
    if (way.writing || way.on_link.empty()) return;
    way.writing = true;
    way.timer.expires_at(way.on_link.front().arrival);
    way.timer.async_wait([self = shared_from_this(), &way](boost::system::error_code ec) {
      if (ec) return self->cut();
      asio::async_write(way.to, asio::buffer(way.on_link.front().bytes),
                        [self, &way](boost::system::error_code ec2, std::size_t n) {
                          way.writing = false;
                          if (ec2) return self->cut();
                          way.held -= n;
                          way.on_link.pop_front();
                          self->deliver(way);
                          self->read(way);
                        });
    });
  }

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

TcpProxy::TcpProxy(std::uint16_t listen_port, std::uint16_t target_port, LinkShape up, LinkShape down)
    : _acceptor(_io), _targets{target_port}, _up(up), _down(down) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), listen_port);
  _acceptor.open(endpoint.protocol());
  _acceptor.set_option(tcp::acceptor::reuse_address(true));  // also the port a proxy before this one left
  // Before listen, so that accepted sockets inherit it and their window scale follows.
  if (_up.bytes_per_second > 0) {
    _acceptor.set_option(asio::socket_base::receive_buffer_size(SENDER_FACING_RECEIVE_BUFFER));
  }
  _acceptor.bind(endpoint);
  _acceptor.listen();
  _port = _acceptor.local_endpoint().port();
  _accept();
  _thread = std::thread([this] { _io.run(); });
}

TcpProxy::TcpProxy(std::vector<std::uint16_t> target_ports)
    : _acceptor(_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), _targets(std::move(target_ports)) {
  _port = _acceptor.local_endpoint().port();
  _accept();
  _thread = std::thread([this] { _io.run(); });
}

TcpProxy::~TcpProxy() {
  asio::post(_io, [this] {
    boost::system::error_code ignored;
    _acceptor.close(ignored);
    _cut_links();
    _io.stop();  // delayed pieces are dropped with their links
  });
  _thread.join();
}

void TcpProxy::_accept() {
  _acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    if (_refusing) {
      boost::system::error_code ignored;
      socket.close(ignored);
      return _accept();
    }
    ++_accepted;
    auto link = std::make_shared<Link>(std::move(socket), _io, _bytes_up, _bytes_down, _up, _down, _down_record);
    _links.push_back(link);
    if (_down.bytes_per_second > 0) {  // before the connect, or the window scale ignores it
      link->target.open(tcp::v4());
      link->target.set_option(asio::socket_base::receive_buffer_size(SENDER_FACING_RECEIVE_BUFFER));
    }
    _connect(link, _targets.size());
    _accept();
  });
}

void TcpProxy::_connect(const std::shared_ptr<Link>& link, std::size_t attempts) {
  const std::uint16_t target = _targets[_next_target++ % _targets.size()];
  link->target.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target),
                             [this, link, attempts](boost::system::error_code connect_error) {
                               if (connect_error && attempts > 1) {
                                 boost::system::error_code ignored;
                                 link->target.close(ignored);
                                 return _connect(link, attempts - 1);
                               }
                               if (connect_error) return link->cut();
                               link->read(link->up);
                               link->read(link->down);
                             });
}

std::string TcpProxy::carried_down() const {
  std::lock_guard lock(_down_record.lock);
  return _down_record.bytes;
}

void TcpProxy::cut_all() {
  std::promise<void> done;
  asio::post(_io, [this, &done] {
    _cut_links();
    done.set_value();
  });
  done.get_future().wait();
}

void TcpProxy::_cut_links() {
  for (auto& weak : _links) {
    if (auto link = weak.lock()) link->cut();
  }
  _links.clear();
}

}  // namespace zuva::test
