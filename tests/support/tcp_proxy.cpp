#include "support/tcp_proxy.hpp"

#include <array>
#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace zuva::test {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TcpProxy::Link : std::enable_shared_from_this<TcpProxy::Link> {
  tcp::socket client;
  tcp::socket target;
  std::array<char, 65536> up{};
  std::array<char, 65536> down{};
  std::atomic<std::uint64_t>& bytes_up;
  std::atomic<std::uint64_t>& bytes_down;

  Link(tcp::socket c, asio::io_context& io, std::atomic<std::uint64_t>& u, std::atomic<std::uint64_t>& d)
      : client(std::move(c)), target(io), bytes_up(u), bytes_down(d) {}

  void pump(tcp::socket& from, tcp::socket& to, std::array<char, 65536>& buffer, std::atomic<std::uint64_t>& count) {
    from.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &from, &to, &buffer, &count](
                                                   boost::system::error_code ec, std::size_t n) {
      if (ec) return self->cut();
      count += n;
      asio::async_write(to, asio::buffer(buffer.data(), n),
                        [self, &from, &to, &buffer, &count](boost::system::error_code ec2, std::size_t) {
                          if (ec2) return self->cut();
                          self->pump(from, to, buffer, count);
                        });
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

TcpProxy::TcpProxy(std::uint16_t listen_port, std::uint16_t target_port)
    : _acceptor(_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), listen_port)), _target_port(target_port) {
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
    ++_accepted;
    auto link = std::make_shared<Link>(std::move(socket), _io, _bytes_up, _bytes_down);
    _links.push_back(link);
    link->target.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), _target_port),
                               [link](boost::system::error_code connect_error) {
                                 if (connect_error) return link->cut();
                                 link->pump(link->client, link->target, link->up, link->bytes_up);
                                 link->pump(link->target, link->client, link->down, link->bytes_down);
                               });
    _accept();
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
