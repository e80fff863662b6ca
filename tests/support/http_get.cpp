/*
 * Makes one request over a new connection and splits the answer into status and body; a refused
 * connection throws.
 */
#include "support/http_get.hpp"

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace zuva::test {

namespace asio = boost::asio;
using asio::ip::tcp;

HttpAnswer http_get(unsigned short port, const std::string& path) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  std::string answer;
  // The server's close ends this read, so its error is ignored; at the time limit, whatever has
  // arrived is parsed.
  asio::async_read(socket, asio::dynamic_buffer(answer), [](boost::system::error_code, std::size_t) {});
  io.run_for(std::chrono::seconds(5));
  HttpAnswer result;
  const auto head_end = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return result;
  // The prefix checked above is nine characters long, so stoi starts at the status code.
  result.status = std::stoi(answer.substr(9));
  result.body = answer.substr(head_end + 4);
  return result;
}

}  // namespace zuva::test
