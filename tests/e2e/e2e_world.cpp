#include "e2e_world.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>


#include "client/gui/theme.hpp"
#include "support/log_file.hpp"
#include "support/test_certificate.hpp"
#include "support/waiting.hpp"

namespace zuva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

}  // namespace

std::vector<Window> descendants(X11Desk& desk, Window window) {
  std::vector<Window> all;
  for (const Window child : desk.children(window)) {
    all.push_back(child);
    const auto below = descendants(desk, child);
    all.insert(all.end(), below.begin(), below.end());
  }
  return all;
}

int E2eComputer::tool(std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"env", "DISPLAY=" + display->name()});
  return run_command(argv).exit_code;
}

std::string E2eComputer::clipboard() const {
  // An empty clipboard makes xclip complain on stderr; that is an answer here, not a failure.
  return run_command({"sh", "-c", "DISPLAY=\"$1\" xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null", "sh",
                      display->name()})
      .output;
}

void E2eComputer::focus_window(const std::string& name) const {
  const auto window = desk->find_window(name);
  if (!window) throw std::runtime_error("no window named " + name);
  desk->focus(*window);
}

void E2eComputer::press_disconnect() const {
  // During a session the ID field and "Poveži se" are disabled, so Tab reaches "Prekini vezu".
  focus_window("ZUVA Remote");
  tool({"xdotool", "key", "Tab"});
  tool({"xdotool", "key", "space"});
}

E2eSetup linux_client(const std::string& binary, const std::string& screen, bool two_monitors) {
  return {screen, two_monitors, [binary](const std::string& dir) {
            fs::copy_file(binary, dir + "/zuva-remote");
            fs::permissions(dir + "/zuva-remote", fs::perms::owner_all);
            return std::vector<std::string>{dir + "/zuva-remote"};
          }};
}

E2eWorld::E2eWorld(const std::string& client_binary)
    : E2eWorld(linux_client(client_binary, "3840x1080x24", true), linux_client(client_binary)) {}

E2eWorld::E2eWorld(const E2eSetup& host_setup, const E2eSetup& viewer_setup)
    : _slowness(std::max(host_setup.slowness, viewer_setup.slowness)) {
  std::string pattern = (fs::temp_directory_path() / "zuva-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _dir = pattern;
  const std::string cert = _dir + "/server.crt";
  const std::string key = _dir + "/server.key";
  write_certificate_files(make_self_signed_certificate(), cert, key);
  _relay = std::make_unique<RelayProcess>(std::vector<std::string>{"--cert", cert, "--key", key});
  const auto relay_port = _relay->port();

  host.display = std::make_unique<XvfbDisplay>(host_setup.screen);
  if (host_setup.two_monitors) host.display->add_two_monitors();
  viewer.display = std::make_unique<XvfbDisplay>(viewer_setup.screen);
  if (viewer_setup.two_monitors) viewer.display->add_two_monitors();
  host.desk = std::make_unique<X11Desk>(host.display->name());
  viewer.desk = std::make_unique<X11Desk>(viewer.display->name());
  host.proxy = std::make_unique<TcpProxy>(0, relay_port);
  viewer.proxy = std::make_unique<TcpProxy>(0, relay_port);
  // The main panel replaces the welcome screen three seconds after start (and the client starts
  // before it has an ID); users wait for it too.
  const auto host_id = _start_client(host, host_setup, "host");
  const auto viewer_id = _start_client(viewer, viewer_setup, "viewer");
  std::this_thread::sleep_until(std::max(host_id + 3000ms + 500ms * host_setup.slowness,
                                         viewer_id + 3000ms + 500ms * viewer_setup.slowness));
}

void E2eWorld::screenshot(const std::string& step) {
  const char* folder = std::getenv("ZUVA_E2E_SHOTS");
  if (folder == nullptr) return;
  fs::create_directories(folder);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02d-", ++_shots);
  for (const auto* computer : {&host, &viewer}) {
    const std::string name = computer == &host ? "host" : "viewer";
    run_command({"import", "-display", computer->display->name(), "-window", "root",
                 std::string(folder) + "/" + prefix + step + "-" + name + ".png"});
  }
}

namespace {

// How far apart two RGB pixels are: the sum of their channels' differences.
int colour_distance(const std::uint8_t* a, const std::uint8_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// Under Wine the viewer's widgets are no X windows: its one X window is the client area, the
// toolbar over the canvas. The canvas starts at the first row whose pixel at the left edge differs
// from the toolbar's background there (a black bar beside the picture, or the picture).
std::optional<Geometry> canvas_below_toolbar(X11Desk& desk, Window window) {
  const auto area = desk.geometry(window);
  if (area.width <= 2 || area.height <= 2) return std::nullopt;
  const auto edge = desk.grab(area.x, area.y, 1, area.height);
  const auto* toolbar = edge.pixels.data();
  for (int y = 1; y < area.height; ++y) {
    const auto* pixel = &edge.pixels[static_cast<std::size_t>(y) * 3];
    if (colour_distance(pixel, toolbar) > 12) {
      return Geometry{area.x, area.y + y, area.width, area.height - y};
    }
  }
  return std::nullopt;
}

}  // namespace

// The viewer's canvas is its largest window without children (the Windows client's: see above);
// the image on it follows the letterbox rule.
std::optional<DrawnImage> E2eWorld::viewer_image(int host_width, int host_height) {
  auto& desk = *viewer.desk;
  const auto window = desk.find_window(viewer_title());
  if (!window) return std::nullopt;
  Geometry canvas{};
  for (const Window w : descendants(desk, *window)) {
    if (!desk.children(w).empty()) continue;
    const auto g = desk.geometry(w);
    if (g.width * g.height > canvas.width * canvas.height) canvas = g;
  }
  if (canvas.width <= 1) {
    const auto below = canvas_below_toolbar(desk, *window);
    if (!below) return std::nullopt;
    canvas = *below;
  }
  const double scale = std::min(double(canvas.width) / host_width, double(canvas.height) / host_height);
  const int w = static_cast<int>(host_width * scale);
  const int h = static_cast<int>(host_height * scale);
  return DrawnImage{canvas, {canvas.x + (canvas.width - w) / 2, canvas.y + (canvas.height - h) / 2, w, h}};
}

std::optional<std::pair<int, int>> E2eWorld::viewer_point_for(int x, int y, int host_width, int host_height) {
  const auto drawn = viewer_image(host_width, host_height);
  if (!drawn) return std::nullopt;
  const double sx = double(drawn->image.width) / host_width;
  const double sy = double(drawn->image.height) / host_height;
  return std::pair{drawn->image.x + static_cast<int>(std::ceil(x * sx)),
                   drawn->image.y + static_cast<int>(std::ceil(y * sy))};
}

bool E2eWorld::viewer_clicks_disconnect() {
  auto& desk = *viewer.desk;
  const auto window = desk.find_window(viewer_title());
  if (!window) return false;
  const auto canvas = canvas_below_toolbar(desk, *window);
  if (!canvas) return false;
  // Along the toolbar's middle row from the right: the first pixel off the toolbar's background is
  // the edge of its last button.
  const auto area = desk.geometry(*window);
  const int row = area.y + (canvas->y - area.y) / 2;
  const auto line = desk.grab(area.x, row, area.width, 1);
  const auto* background = &line.pixels[static_cast<std::size_t>(area.width - 1) * 3];
  for (int x = area.width - 2; x > 0; --x) {
    const auto* pixel = &line.pixels[static_cast<std::size_t>(x) * 3];
    if (colour_distance(pixel, background) > 24) {
      viewer.tool({"xdotool", "mousemove", std::to_string(area.x + x - 8), std::to_string(row), "click", "1"});
      return true;
    }
  }
  return false;
}

double E2eWorld::picture_distance(const RgbPicture& host_monitor) {
  const auto drawn = viewer_image(host_monitor.width, host_monitor.height);
  if (!drawn) return 255;
  const auto shown = viewer.desk->grab(drawn->image.x, drawn->image.y, drawn->image.width, drawn->image.height);
  constexpr int W = 192, H = 108;
  return mean_difference(average_picture(shown, W, H), average_picture(host_monitor, W, H));
}

void E2eWorld::viewer_asks_for_host() {
  viewer.focus_window("ZUVA Remote");
  viewer.tool({"xdotool", "key", "Tab"});
  viewer.tool({"xdotool", "key", "ctrl+a", "ctrl+k"});  // the entry's line start and kill to end
  viewer.tool({"xdotool", "type", "--delay", "10", " " + host.id + " "});
  viewer.tool({"xdotool", "key", "Return"});
}

namespace {

// A new permission dialog's buttons take presses only after a while, and show it: until then they
// are not drawn in the accent colour.
bool dialog_buttons_ready(X11Desk& desk) {
  const auto dialog = desk.find_window("Zahtev za konekciju");
  if (!dialog) return false;
  // Inside the dialog's outline, which is drawn in the accent colour from the start.
  constexpr int OUTLINE = 3;
  const auto area = desk.geometry(*dialog);
  if (area.width <= 2 * OUTLINE || area.height <= 2 * OUTLINE) return false;
  const auto shown = desk.grab(area.x + OUTLINE, area.y + OUTLINE, area.width - 2 * OUTLINE, area.height - 2 * OUTLINE);
  const unsigned long accent = std::stoul(std::string(ACCENT).substr(1), nullptr, 16);
  const int want[3] = {int(accent >> 16), int(accent >> 8 & 0xff), int(accent & 0xff)};
  std::size_t accent_pixels = 0;
  for (std::size_t i = 0; i + 2 < shown.pixels.size(); i += 3) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(int(shown.pixels[i + c]) - want[c]) <= 8;
    if (near) ++accent_pixels;
  }
  return accent_pixels >= 2000;  // both buttons' faces, some 5000 pixels
}

}  // namespace

bool answer_permission(E2eComputer& host, bool accept, std::chrono::milliseconds timeout) {
  const Deadline deadline(timeout);
  if (!eventually([&] { return host.desk->find_window("Zahtev za konekciju").has_value(); }, deadline.left())) {
    return false;
  }
  if (!eventually([&] { return dialog_buttons_ready(*host.desk); }, deadline.left())) return false;
  host.focus_window("Zahtev za konekciju");
  host.tool({"xdotool", "key", "Tab"});
  if (!accept) host.tool({"xdotool", "key", "Tab"});
  host.tool({"xdotool", "key", "space"});
  return true;
}

bool E2eWorld::host_answers(bool accept) {
  if (!eventually([&] { return host.desk->find_window("Zahtev za konekciju").has_value(); }, patience(10s))) {
    return false;
  }
  screenshot("asked");
  return answer_permission(host, accept, patience(10s));
}

std::string E2eWorld::copy_between(E2eComputer& from, E2eComputer& to, const std::string& text,
                                   std::vector<std::unique_ptr<ChildProcess>>& owners) {
  const std::string file = _dir + "/clip" + std::to_string(owners.size()) + ".txt";
  std::ofstream(file) << text;
  owners.push_back(std::make_unique<ChildProcess>(
      std::vector<std::string>{"env", "DISPLAY=" + from.display->name(), "xclip", "-quiet", "-selection", "clipboard",
                               "-i", file},
      "/dev/null"));
  auto& owner = *owners.back();
  if (!eventually([&] { return to.clipboard() == text; }, patience(10s))) return "never arrived: " + text;
  // An echo comes back within a round trip or two.
  std::this_thread::sleep_for(patience(1500ms));
  if (!owner.running()) return "the text came back to its sender: " + text;
  if (from.clipboard() != text) return "the sender's clipboard changed: " + from.clipboard();
  return {};
}

bool E2eWorld::start_session(const RgbPicture& host_monitor) {
  viewer_asks_for_host();
  if (!host_answers(true)) return false;
  const bool shown = eventually([&] { return viewer_shows(host_monitor); }, patience(20s));
  screenshot("session");
  return shown;
}

E2eWorld::~E2eWorld() {
  host.client.reset();
  viewer.client.reset();
  if (getenv("ZUVA_KEEP_E2E")) {
    std::ofstream(_dir + "/relay.log") << _relay->log();
    return;
  }
  std::error_code ignored;
  fs::remove_all(_dir, ignored);
}

std::chrono::steady_clock::time_point E2eWorld::_start_client(E2eComputer& computer, const E2eSetup& setup,
                                                               const std::string& name) {
  // The client finds server.crt beside its executable, so each computer gets its own copy of both.
  const std::string dir = _dir + "/" + name;
  fs::create_directories(dir);
  fs::copy_file(_dir + "/server.crt", dir + "/server.crt");
  computer.log_path = dir + "/client.log";
  computer.client = std::make_unique<ChildProcess>(
      setup.install(dir), computer.log_path,
      std::vector<std::string>{"DISPLAY=" + computer.display->name(),
                               "ZUVA_E2E_RELAY_URL=wss://localhost:" + std::to_string(computer.proxy->port())});
  const auto id = wait_for_log(computer.log_path, std::regex(R"(Assigned ID: (\d+))"), 20s * setup.slowness);
  if (!id) throw std::runtime_error(name + " client got no ID: " + read_file(computer.log_path));
  computer.id = *id;
  return std::chrono::steady_clock::now();
}

}  // namespace zuva::test
