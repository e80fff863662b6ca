#include "relay/frame_gate.hpp"

#include <algorithm>


namespace zuva {
namespace {

constexpr std::uint32_t FRAME_START_UNSENT = 16 * 1024;
// A receiver announces a reopened window only when it has grown a lot, so while the window holds
// a frame back a ping now and then makes the client's kernel acknowledge it with its window.
constexpr auto WINDOW_PROBE_INTERVAL = std::chrono::milliseconds(20);

}  // namespace

FrameStart FrameGate::check(const std::optional<TcpSendState>& state, std::size_t frame_size) {
  if (!state) return FrameStart::now;
  if (state->unsent_bytes > FRAME_START_UNSENT) return FrameStart::hold;
  _widest_window = std::max(_widest_window, state->peer_window);
  // Half the widest window seen: a client that has read what it had leaves its window wide.
  const std::size_t room = std::min<std::size_t>(frame_size, _widest_window / 2);
  if (state->peer_window >= room) return FrameStart::now;
  const auto now = std::chrono::steady_clock::now();
  if (now - _last_probe < WINDOW_PROBE_INTERVAL) return FrameStart::hold;
  _last_probe = now;
  return FrameStart::probe;
}

}  // namespace zuva
