// Two computers on one machine: a host display (of two monitors for the Linux clients) and a viewer
// display, a relay with a certificate made for the run, a TCP proxy in front of each client, and
// the two real zuva-remote processes (either may be the Windows client under Wine). The tests and
// the benchmark drive it as the two users would. Test thread only.
#pragma once

#include <chrono>
#include <functional>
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

// One computer of the world: its screen, and how its client is put in place and started.
struct E2eSetup {
  std::string screen = "1920x1080x24";  // WIDTHxHEIGHTxDEPTH
  bool two_monitors = false;            // a 3840x1080 screen split into two monitors
  // Puts the client into `dir`, where server.crt already is, and returns the command that starts
  // it there; it runs with DISPLAY and ZUVA_E2E_RELAY_URL set.
  std::function<std::vector<std::string>(const std::string& dir)> install;
  // How many times longer than on a quiet machine with Linux clients the world's waits may take
  // for this computer (Wine on a loaded machine is several times slower).
  int slowness = 1;
};

// The Linux client build `binary`, which takes its relay URL from ZUVA_E2E_RELAY_URL.
E2eSetup linux_client(const std::string& binary, const std::string& screen = "1920x1080x24",
                      bool two_monitors = false);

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
  // The user presses "Prekini vezu" in the main window.
  void press_disconnect() const;
};

// The host's user answers the permission dialog on `host`'s screen once its buttons take presses;
// false when it did not appear or get ready within `timeout`.
bool answer_permission(E2eComputer& host, bool accept, std::chrono::milliseconds timeout);

class E2eWorld {
 public:
  // Both computers with the Linux client `client_binary`, the host's screen two monitors.
  explicit E2eWorld(const std::string& client_binary);
  E2eWorld(const E2eSetup& host_setup, const E2eSetup& viewer_setup);
  ~E2eWorld();

  E2eComputer host;
  E2eComputer viewer;
  const std::string& work_dir() const { return _dir; }
  // With ZUVA_E2E_SHOTS set to a folder, saves both screens there as NN-<step>-host/viewer.png.
  void screenshot(const std::string& step);
  pid_t relay_pid() const { return _relay->pid(); }
  std::string relay_log() const { return _relay->log(); }
  // A wait that takes `quiet` on a quiet machine with Linux clients, for the slower of the two.
  std::chrono::milliseconds patience(std::chrono::milliseconds quiet) const { return quiet * _slowness; }

  // The viewer window's title: it names the host.
  std::string viewer_title() const { return "ZUVA Remote – " + host.id; }
  // The viewer's canvas and where a host monitor of that size is drawn on it.
  std::optional<DrawnImage> viewer_image(int host_width, int host_height);
  // The viewer's point over the image that maps to pixel (x, y) of the shown host monitor of that
  // size; nothing while the viewer shows no image.
  std::optional<std::pair<int, int>> viewer_point_for(int x, int y, int host_width, int host_height);
  // How far the viewer's picture is from the host's monitor picture (mean per channel, 0..255).
  double picture_distance(const RgbPicture& host_monitor);
  bool viewer_shows(const RgbPicture& host_monitor) { return picture_distance(host_monitor) < 6; }

  // The viewer's user clicks "Prekini vezu" at the right end of the viewer window's toolbar; false
  // when no toolbar was found.
  bool viewer_clicks_disconnect();
  // The viewer's user types the host's ID and presses Return.
  void viewer_asks_for_host();
  // The host's user answers the question; false when it never appeared.
  bool host_answers(bool accept);
  // Asks, accepts and waits for the viewer to show host_monitor; false when it did not.
  bool start_session(const RgbPicture& host_monitor);
  // Copies `text` on `from` (an xclip that stays the selection's owner, kept in `owners` until the
  // caller lets it go: one that quit would empty the clipboard, and that change travels too), waits
  // for it on `to` and then for a while for an echo, which would take the selection from that
  // owner. Returns what went wrong, empty when nothing did.
  std::string copy_between(E2eComputer& from, E2eComputer& to, const std::string& text,
                           std::vector<std::unique_ptr<ChildProcess>>& owners);

 private:
  // Starts the client and waits for its ID; returns when it had it.
  std::chrono::steady_clock::time_point _start_client(E2eComputer& computer, const E2eSetup& setup,
                                                      const std::string& name);
  std::string _dir;
  int _slowness = 1;
  int _shots = 0;
  std::unique_ptr<RelayProcess> _relay;
};

}  // namespace zuva::test
