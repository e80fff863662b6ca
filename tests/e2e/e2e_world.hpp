// Two computers on one machine: a host display of two monitors and a viewer display, a relay with
// a certificate made for the run, a TCP proxy in front of each client, and the two real
// zuva-remote processes. The test and the benchmark drive it as the two users would.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/process.hpp"
#include "support/relay_process.hpp"
#include "support/tcp_proxy.hpp"
#include "support/x11_desk.hpp"
#include "support/xvfb.hpp"

namespace zuva::test {


struct DrawnImage {
  Geometry canvas;
  Geometry image;  // where the host monitor is drawn, in root coordinates
};

// Every window below `window`, depth first.
std::vector<Window> descendants(X11Desk& desk, Window window);

struct E2eComputer {
  std::unique_ptr<XvfbDisplay> display;
  std::unique_ptr<X11Desk> desk;
  std::unique_ptr<TcpProxy> proxy;
  std::unique_ptr<ChildProcess> client;
  std::string log_path;
  std::string id;

  // Runs xdotool (or any X tool) against this computer's display.
  int tool(std::vector<std::string> argv) const;
  std::string clipboard() const;
  // The main window's keyboard focus, then Tab to the first control that takes it.
  void focus_window(const std::string& name) const;
};

class E2eWorld {
 public:
  // client_binary: the zuva-remote build that takes its relay URL from ZUVA_E2E_RELAY_URL.
  explicit E2eWorld(const std::string& client_binary);
  ~E2eWorld();

  E2eComputer host;
  E2eComputer viewer;
  const std::string& work_dir() const { return _dir; }
  // With ZUVA_E2E_SHOTS set to a folder, saves both screens there as NN-<step>-host/viewer.png.
  void screenshot(const std::string& step);
  pid_t relay_pid() const { return _relay->pid(); }
  std::string relay_log() const { return _relay->log(); }

  // The viewer window's title: it names the host.
  std::string viewer_title() const { return "ZUVA Remote – " + host.id; }
  // The viewer's canvas and where a host monitor of that size is drawn on it.
  std::optional<DrawnImage> viewer_image(int host_width, int host_height);
  // How far the viewer's picture is from the host's monitor picture (mean per channel, 0..255).
  double picture_distance(const RgbPicture& host_monitor);
  bool viewer_shows(const RgbPicture& host_monitor) { return picture_distance(host_monitor) < 6; }

  // The viewer's user types the host's ID and presses Return.
  void viewer_asks_for_host();
  // The host's user answers the question; false when it never appeared.
  bool host_answers(bool accept);
  // Asks, accepts and waits for the viewer to show host_monitor; false when it did not.
  bool start_session(const RgbPicture& host_monitor);

 private:
  void _start_client(E2eComputer& computer, const std::string& binary, const std::string& name);
  std::string _dir;
  int _shots = 0;
  std::unique_ptr<RelayProcess> _relay;
};

}  // namespace zuva::test
