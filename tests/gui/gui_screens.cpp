// Saves every screen of the interface as pictures, to look at: the main panel, its error box, the
// permission dialog while its buttons wait and once they take presses, the host's bar, and the
// viewer window with its toolbar (fitted, with the note that its partner is away, 1:1, and in full
// screen with the toolbar called up at the top edge); once on a screen of one monitor and once on
// a screen of two, where nothing may cross the seam.
// Usage: gui_screens OUT_DIR (each screen as OUT_DIR/<screen>-<screen name>.png).
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "client/gui/host_bar.hpp"
#include "client/gui/main_window.hpp"
#include "client/gui/permission_dialog.hpp"
#include "client/gui/viewer_window.hpp"
#include "gui_test_support.hpp"
#include "png_file.hpp"
#include "viewer_test_jpeg.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;

void save_screen(const std::string& path) {
  test::pump_for(200ms);  // let every window draw itself
  if (test::run_command({"import", "-window", "root", path}).exit_code != 0) {
    throw std::runtime_error("import could not save " + path);
  }
  std::printf("%s\n", path.c_str());
}

// The newest viewer window's path.
std::string newest_viewer(Tk& tk) {
  std::istringstream children(tk.call({"winfo", "children", "."}));
  std::string newest;
  for (std::string child; children >> child;) {
    if (child.rfind(".viewer", 0) == 0) newest = child;
  }
  return newest;
}

// The viewer of a host with two monitors showing a desktop picture: fitted, with the note that
// the partner is away, 1:1, and in full screen with the toolbar called up by the pointer at the top edge.
void save_viewer_screens(Tk& tk, const std::string& prefix) {
  ViewerWindow viewer(tk, [](boost::json::object) {}, [] {});
  const std::string toolbar = newest_viewer(tk) + ".toolbar";
  viewer.set_partner_id("771 728 725");
  viewer.show_monitor_selector({{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1920, 1080}}, 1, [](int) {});
  viewer.set_host_monitor_size(1600, 900);
  const RgbaImage desktop = test::load_png(tk, ZUVA_GUI_SCREEN_FIXTURE);
  FrameMessage frame;
  frame.width = static_cast<std::uint32_t>(desktop.width);
  frame.height = static_cast<std::uint32_t>(desktop.height);
  frame.jpeg_data = test::encode_jpeg(desktop, 80);
  viewer.show_round_trip(12ms);  // a relay nearby
  // A second's worth of pictures, so that the toolbar's reading shows a rate.
  for (int i = 0; i < 25; ++i) {
    viewer.update_frame(frame);
    test::pump_for(40ms);
  }
  test::pump_for(1100ms);
  save_screen(prefix + "viewer-fit.png");
  viewer.show_overlay("Veza sa partnerom je prekinuta, čekam… 27 s");
  save_screen(prefix + "viewer-partner-away.png");
  viewer.hide_overlay();
  tk.call({toolbar + ".actual", "invoke"});
  save_screen(prefix + "viewer-1to1.png");
  tk.call({toolbar + ".fit", "invoke"});
  tk.call({toolbar + ".full", "invoke"});
  test::pump_for(300ms);
  save_screen(prefix + "viewer-full-screen.png");
  const std::string window = newest_viewer(tk);
  const int middle = std::stoi(tk.call({"winfo", "rootx", window})) + std::stoi(tk.call({"winfo", "width", window})) / 2;
  const std::string top = tk.call({"winfo", "rooty", window});
  test::xdotool({"mousemove", std::to_string(middle), top});
  test::pump_until([&] { return tk.call({"winfo", "ismapped", toolbar}) == "1"; });
  save_screen(prefix + "viewer-full-screen-toolbar.png");
  test::xdotool({"mousemove", std::to_string(middle), "600"});
  tk.call({toolbar + ".full", "invoke"});
}

void save_screens(const std::string& prefix) {
  MainWindow window([](std::string) {}, [] {}, MainWindowSettings{10ms, 10ms});
  Tk& tk = window.tk();
  test::pump_until([&] { return test::widget_exists(tk, ".panel.status_row.status"); });
  window.set_id("482 913 576");
  window.set_status("Spreman");
  save_screen(prefix + "main.png");
  {
    test::MessageBoxAnswerer answerer(tk, [&] { save_screen(prefix + "error-box.png"); });
    window.show_error("Ne mogu da se povežem na server.");
  }
  {
    PermissionDialog dialog(tk, ".", "771 728 725");
    save_screen(prefix + "dialog-guarded.png");
    test::pump_until([&] { return tk.call({dialog.window() + ".frame.buttons.accept", "instate", "disabled"}) == "0"; });
    save_screen(prefix + "dialog-ready.png");
  }
  window.set_session_active(true);
  window.set_status("Povezan sa 771 728 725");
  HostBar bar(tk, [] {});
  bar.show("771 728 725");
  save_screen(prefix + "host-bar.png");
  bar.hide();
  save_viewer_screens(tk, prefix);
}

}  // namespace
}  // namespace zuva

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  zuva::test::XvfbDisplay one_monitor;
  one_monitor.make_default();
  zuva::save_screens(out + "/one-monitor-");
  zuva::test::TwoMonitorDisplay two_monitors(/*primary_right=*/true);
  zuva::save_screens(out + "/two-monitors-");
  return 0;
}
