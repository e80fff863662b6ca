// Saves every screen of the interface as pictures, to look at: the main panel, its error box, the
// permission dialog while its buttons wait and once they take presses, the host's bar and the
// viewer's picture with the note that its partner is away; once
// on a screen of one monitor and once on a screen of two, where nothing may cross the seam.
// Usage: gui_screens OUT_DIR (each screen as OUT_DIR/<screen>-<screen name>.png).
#include <chrono>
#include <cstdio>
#include <string>

#include "client/gui/host_bar.hpp"
#include "client/gui/main_window.hpp"
#include "client/gui/permission_dialog.hpp"
#include "client/gui/viewer_window.hpp"
#include "gui_test_support.hpp"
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
  ViewerWindow viewer(tk, [](boost::json::object) {}, [] {});
  viewer.set_host_monitor_size(1280, 720);
  const RgbaImage picture = test::cell_image(1280, 720, 16, 9, [](int c, int r) {
    return std::array<std::uint8_t, 3>{std::uint8_t(40 + 10 * c), std::uint8_t(60 + 15 * r), 140};
  });
  viewer.update_frame({1280, 720, test::encode_jpeg(picture, 85)});
  viewer.show_overlay("Veza sa partnerom je prekinuta, čekam… 27 s");
  save_screen(prefix + "viewer-partner-away.png");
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
