// The scripted partner of the App's session tests: a relay client whose frames and control messages
// are read in arrival order, with controls kept aside while frames are awaited and back. Scenario
// thread only.
#pragma once

#include <chrono>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app_harness.hpp"
#include "client/gui/jpeg_decoder.hpp"
#include "relay/peers.hpp"
#include "shared/models.hpp"
#include "support/log_file.hpp"
#include "support/process.hpp"
#include "support/waiting.hpp"

namespace zuva::test {

using namespace std::chrono_literals;

class Partner {
 public:
  explicit Partner(Peer peer) : _peer(std::move(peer)) {}

  const std::string& id() const { return _peer.id; }
  void send(const std::string& type, boost::json::object payload = {}) { _peer.send(type, std::move(payload)); }
  void send_binary(const std::string& bytes) { _peer.ws->send_binary(bytes); }
  // The connection goes away without a close, as when the process dies.
  void drop() { _peer.ws->drop(); }

  // The next frame within the timeout; control messages that come first are kept for `control`.
  std::optional<FrameMessage> frame(std::chrono::milliseconds timeout) {
    const auto data = binary(timeout);
    if (!data) return std::nullopt;
    return FrameMessage::from_bytes({reinterpret_cast<const std::uint8_t*>(data->data()), data->size()});
  }
  // The next binary message within the timeout, whatever its tag; control messages are kept aside.
  std::optional<std::string> binary(std::chrono::milliseconds timeout) {
    const Deadline deadline(timeout);
    for (;;) {
      if (deadline.passed()) return std::nullopt;
      auto message = _peer.ws->try_receive(deadline.left());
      if (!message) return std::nullopt;
      if (!message->text) return std::move(message->data);
      _controls.push_back(boost::json::parse(message->data).as_object());
    }
  }

  // The next control message of this type within the timeout (others are skipped, frames counted).
  std::optional<boost::json::object> control(const std::string& type, std::chrono::milliseconds timeout = 5s) {
    const Deadline deadline(timeout);
    for (;;) {
      while (!_controls.empty()) {
        auto message = std::move(_controls.front());
        _controls.pop_front();
        if (message.at("type").as_string() == type) return message.at("payload").as_object();
      }
      if (deadline.passed()) return std::nullopt;
      auto message = _peer.ws->try_receive(deadline.left());
      if (!message) return std::nullopt;
      if (message->text) {
        _controls.push_back(boost::json::parse(message->data).as_object());
      } else {
        ++frames_skipped;
      }
    }
  }

  // Reads frames until none has come for `quiet` (the screen has settled); false at the deadline.
  bool settle(std::chrono::milliseconds quiet = 1s, std::chrono::milliseconds timeout = 10s) {
    const Deadline deadline(timeout);
    while (!deadline.passed()) {
      if (!frame(quiet)) return true;
    }
    return false;
  }

  // Frames that arrive within the window.
  int frames_within(std::chrono::milliseconds window) {
    const Deadline deadline(window);
    int count = 0;
    for (;;) {
      if (deadline.passed() || !frame(deadline.left())) return count;
      ++count;
    }
  }

  int frames_skipped = 0;
  std::string session_token;  // from session_started, once start_hosting or start_viewing saw it

 private:
  Peer _peer;
  std::deque<boost::json::object> _controls;
};

// The text another program (xclip) pastes from this display's clipboard.
inline std::string clipboard_text() {
  return run_command({"sh", "-c", "xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null"}).output;
}

// The decoded frame's pixel (r, g, b) at x, y.
inline std::array<int, 3> frame_pixel(const FrameMessage& frame, int x, int y) {
  JpegDecoder decoder;
  RgbaImage image;
  decoder.decode(frame.jpeg_data, image);
  const std::uint8_t* p = image.row(y) + 4 * x;
  return {p[0], p[1], p[2]};
}

inline std::string permission_message(AppHarness& app, const std::string& dialog) {
  return app.tk({dialog + ".frame.message", "cget", "-text"});
}

// Waits for the number of open permission dialogs; returns them.
inline std::vector<std::string> wait_for_dialogs(AppHarness& app, std::size_t count) {
  std::vector<std::string> dialogs;
  eventually([&] { return (dialogs = app.toplevels(".permission")).size() == count; }, 5s);
  return dialogs;
}

// Presses a button of the dialog as soon as it takes presses (a new dialog's buttons wait a second).
inline void answer(AppHarness& app, const std::string& dialog, bool accept) {
  const std::string button = dialog + ".frame.buttons." + (accept ? "accept" : "reject");
  EXPECT_TRUE(eventually([&] { return app.tk({button, "instate", "!disabled"}) == "1"; }, 5s)) << button;
  app.tk({button, "invoke"});
}

// A scripted viewer asks the App (already holding its ID), with more members after target_id; the
// one dialog that opens for it.
inline std::string ask(AppHarness& app, Partner& viewer, const std::string& app_id, const boost::json::object& more = {}) {
  boost::json::object request{{"target_id", app_id}};
  for (const auto& member : more) request[member.key()] = member.value();
  viewer.send("connect_request", std::move(request));
  const auto dialogs = wait_for_dialogs(app, 1);
  EXPECT_EQ(dialogs.size(), 1u);
  return dialogs.empty() ? "" : dialogs.front();
}

// Reads the partner's session_started and keeps its token.
inline void expect_started(Partner& partner) {
  const auto started = partner.control("session_started");
  EXPECT_TRUE(started);
  if (started) partner.session_token = std::string(started->at("session_token").as_string());
}

// A scripted viewer asks the App (already holding its ID), the user accepts, both sides start.
inline Partner start_hosting(AppHarness& app, unsigned short relay_port, const std::string& app_id) {
  Partner viewer(join(relay_port));
  const std::string dialog = ask(app, viewer, app_id);
  if (!dialog.empty()) answer(app, dialog, true);
  expect_started(viewer);
  return viewer;
}

// The App asks a scripted host, which accepts; returns once the host was told the session started.
inline Partner start_viewing(AppHarness& app, unsigned short relay_port, const std::function<void()>& before_accepting = {}) {
  const std::string app_id = app.wait_for_id();
  Partner host(join(relay_port));
  app.connect_to(host.id());
  EXPECT_EQ(app.status(), "Zahtev poslan ka " + host.id() + "...");
  const auto request = host.control("connect_request");
  EXPECT_TRUE(request);
  if (request) {
    EXPECT_EQ(request->at("viewer_id").as_string(), app_id);
  }
  if (before_accepting) before_accepting();
  host.send("connect_response", {{"accepted", true}});
  expect_started(host);
  return host;
}

}  // namespace zuva::test
