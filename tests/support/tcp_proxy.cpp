#include "support/tcp_proxy.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace zuva::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A throttled link: the target's data is read in pieces of a fiftieth of a second, into a receive
// buffer about as small as a slow path's queue.
constexpr int THROTTLED_RECEIVE_BUFFER = 16 * 1024;
std::size_t throttled_piece(std::size_t rate) { return std::clamp<std::size_t>(rate / 50, 512, 65536); }

struct TcpProxy::Link : std::enable_shared_from_this<TcpProxy::Link> {
  tcp::socket client;
  tcp::socket target;
  std::array<char, 65536> up{};
  std::array<char, 65536> down{};
  std::atomic<std::uint64_t>& bytes_up;
  std::atomic<std::uint64_t>& bytes_down;
  std::size_t down_rate;  // bytes per second towards the client; 0 unthrottled
  std::chrono::milliseconds up_delay;
  asio::steady_timer pace;
  asio::steady_timer up_wait;
  Clock::time_point down_next = Clock::now();

  Link(tcp::socket c, asio::io_context& io, std::atomic<std::uint64_t>& u, std::atomic<std::uint64_t>& d,
       std::size_t rate, std::chrono::milliseconds delay)
      : client(std::move(c)), target(io), bytes_up(u), bytes_down(d), down_rate(rate), up_delay(delay), pace(io),
        up_wait(io) {}

  void pump(tcp::socket& from, tcp::socket& to, std::array<char, 65536>& buffer, std::atomic<std::uint64_t>& count) {
    const std::size_t rate = &from == &target ? down_rate : 0;
    const std::size_t piece = rate == 0 ? buffer.size() : throttled_piece(rate);
    from.async_read_some(asio::buffer(buffer.data(), piece), [self = shared_from_this(), &from, &to, &buffer, &count,
                                                              rate](boost::system::error_code ec, std::size_t n) {
      if (ec) return self->cut();
      count += n;
      const auto forward = [self, &from, &to, &buffer, &count, n] {
        asio::async_write(to, asio::buffer(buffer.data(), n),
                          [self, &from, &to, &buffer, &count](boost::system::error_code ec2, std::size_t) {
                            if (ec2) return self->cut();
                            self->pump(from, to, buffer, count);
                          });
      };
      if (&from == &self->client && self->up_delay.count() > 0) {
        self->up_wait.expires_after(self->up_delay);
        return self->up_wait.async_wait([forward](boost::system::error_code) { forward(); });
      }
      if (rate == 0) return forward();
      // Each piece leaves when the link has carried the one before it.
      self->down_next = std::max(self->down_next, Clock::now());
      self->pace.expires_at(self->down_next);
      self->down_next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(n) / rate));
      self->pace.async_wait([forward](boost::system::error_code) { forward(); });
    });
  }

  void cut() {
    boost::system::error_code ignored;
    // SO_LINGER 0 makes close send a reset, as a dropped network path eventually does.
    for (auto* s : {&client, &target}) {
      if (!s->is_open()) continue;
      s->set_option(asio::socket_base::linger(true, 0), ignored);
      s->close(ignored);
    }
  }
};

TcpProxy::TcpProxy(std::uint16_t listen_port, std::uint16_t target_port, std::size_t down_bytes_per_second,
                   std::chrono::milliseconds up_delay)
    : _acceptor(_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), listen_port)),
      _targets{target_port},
      _down_rate(down_bytes_per_second),
      _up_delay(up_delay) {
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
    for (auto& weak : _links) {
      if (auto link = weak.lock()) link->cut();
    }
  });
  _io.stop();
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
    auto link = std::make_shared<Link>(std::move(socket), _io, _bytes_up, _bytes_down, _down_rate, _up_delay);
    _links.push_back(link);
    if (_down_rate > 0) {  // before the connect, or the window scale ignores it
      link->target.open(tcp::v4());
      link->target.set_option(asio::socket_base::receive_buffer_size(THROTTLED_RECEIVE_BUFFER));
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
                               link->pump(link->client, link->target, link->up, link->bytes_up);
                               link->pump(link->target, link->client, link->down, link->bytes_down);
                             });
}

void TcpProxy::cut_all() {
  std::promise<void> done;
  asio::post(_io, [this, &done] {
    for (auto& weak : _links) {
      if (auto link = weak.lock()) link->cut();
    }
    _links.clear();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace zuva::test
