// A rate policy for Beast's TCP stream that limits nothing and only reports each write before it
// starts, so that the WebSocket above can tell when its closing frame leaves. Owned by the stream
// that holds it (network thread); the callback must live as long as that stream.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

#include <boost/beast/core/rate_policy.hpp>

namespace zuva {

class WriteWatch {
 public:
  void set_on_write(std::function<void()> on_write) { _on_write = std::move(on_write); }

 private:
  friend class boost::beast::rate_policy_access;
  static constexpr std::size_t ALL = std::numeric_limits<std::size_t>::max();

  std::size_t available_read_bytes() const noexcept { return ALL; }
  std::size_t available_write_bytes() {
    if (_on_write) _on_write();
    return ALL;
  }
  void transfer_read_bytes(std::size_t) const noexcept {}
  void transfer_write_bytes(std::size_t) const noexcept {}
  void on_timer() const noexcept {}

  std::function<void()> _on_write;
};

}  // namespace zuva
