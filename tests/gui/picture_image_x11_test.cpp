// The "zuvapicture" image type on X servers: its shared memory, and servers without it or of
// other depths, read back from the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/gui/picture_image.hpp"
#include "client/gui/tk.hpp"
#include "picture_canvas.hpp"
#include "shown_picture.hpp"
#include "support/stderr_capture.hpp"
#include "support/xvfb.hpp"
#include "test_pictures.hpp"
#include "tk_pump.hpp"

namespace zuva {
namespace {

using test::busy;
using test::CanvasWindow;

class PictureImageOnX11 : public ::testing::Test {
 protected:
  Tk tk;
};

TEST_F(PictureImageOnX11, ItsWindowCanGoFirstAndAScriptCanDeleteIt) {
  const int segments = test::attached_segments();
  const RgbaImage pixels = busy(200, 150, 5);
  std::optional<PictureImage> picture(std::in_place, tk);
  picture->show(pixels);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    CanvasWindow view(tk);
    view.show(*picture, 0, 0);
    ASSERT_TRUE(view.shows(pixels, 0, 0));
    EXPECT_EQ(test::attached_segments(), segments + 1) << "the server takes the pixels from shared memory";
    tk.call({"destroy", view.window});
    EXPECT_EQ(test::attached_segments(), segments) << "the window's shared memory went with it";
    // Nothing shows it now: changes are noted and cost nothing.
    picture->changed({0, 0, 10, 10});
    picture->show(pixels);
    tk.call({"update"});
  }
  picture.reset();
  EXPECT_EQ(tk.call({"image", "names"}).find("zuvapicture"), std::string::npos);

  // A script deletes the image under a window that shows it: the window shows nothing, and the
  // owner's calls do nothing from then on.
  picture.emplace(tk);
  CanvasWindow view(tk);
  picture->show(pixels);
  view.show(*picture, 0, 0);
  ASSERT_TRUE(view.shows(pixels, 0, 0));
  tk.call({"image", "delete", picture->name()});
  EXPECT_EQ(test::attached_segments(), segments);
  picture->show(pixels);
  picture->changed({0, 0, 10, 10});
  picture.reset();
  tk.call({"update"});
}

// A server without shared memory, as one across the network is, and one of 16-bit colour.
TEST(PictureImageServers, OtherServersGetThePixelsOverTheConnection) {
  struct Case {
    const char* what;
    const char* screen;
    std::vector<std::string> options;
    int tolerance;
    const char* logged;
  };
  const Case cases[] = {
      {"no MIT-SHM", "640x480x24", {"-extension", "MIT-SHM"}, 0, "The X server has no MIT-SHM"},
      {"16-bit colour", "640x480x16", {}, 8, nullptr},
  };
  // All servers live to the end: Tk keeps its connections open, and a new server under a freed
  // display number would meet the old, broken one.
  std::vector<std::unique_ptr<test::XvfbDisplay>> servers;
  const std::string own_display = std::getenv("DISPLAY");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    servers.push_back(std::make_unique<test::XvfbDisplay>(c.screen, c.options));
    servers.back()->make_default();
    {
      test::StderrCapture log;
      Tk tk;
      CanvasWindow view(tk);
      PictureImage picture(tk);
      const RgbaImage pixels = busy(250, 180, 6);
      picture.show(pixels);
      view.show(picture, 3, 4);
      const auto close_enough = [&] {
        const RgbaImage shown = view.shown({3, 4, 250, 180});
        if (shown.pixels.size() != pixels.pixels.size()) return false;
        for (std::size_t i = 0; i < shown.pixels.size(); ++i) {
          if (std::abs(shown.pixels[i] - pixels.pixels[i]) > c.tolerance) return false;
        }
        return true;
      };
      EXPECT_TRUE(test::pump_until(close_enough));
      if (c.logged != nullptr) {
        EXPECT_EQ(log.count(c.logged), 1u) << log.text();
      }
    }
    setenv("DISPLAY", own_display.c_str(), 1);
  }
}

}  // namespace
}  // namespace zuva
