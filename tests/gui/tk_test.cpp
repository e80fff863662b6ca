/*
 * Runs a real Tk interpreter through its wrapper: text going in and coming back, commands, errors,
 * posted callbacks and photo pixels. Each test gets a fresh interpreter from the fixture and uses
 * it on its own thread, while other threads only post. Posted callbacks run when the test's thread
 * runs the event loop, so the tests that post pump it until the expected result shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/gui/photo.hpp"
#include "client/gui/tk.hpp"
#include "gui_test_support.hpp"

namespace zuva {
namespace {

using test::pump_until;

class TkTest : public ::testing::Test {
 protected:
  Tk tk;
};

TEST_F(TkTest, TextFromOutsideIsNeverEvaluated) {
  // Each would run something, be substituted or break the parsing if Tcl evaluated it.
  const std::string texts[] = {"[exit 1]", "\"; destroy .", "$tcl_version", "{unbalanced", "a\\nb", "}{"};
  tk.call({"label", ".l"});
  for (const auto& text : texts) {
    tk.call({".l", "configure", "-text", text});
    EXPECT_EQ(tk.call({".l", "cget", "-text"}), text);
  }
  EXPECT_EQ(tk.call({"winfo", "exists", "."}), "1");
}

TEST_F(TkTest, NonBmpAndSerbianTextRoundTrip) {
  // The explicit length of 10 keeps the text behind the NUL, where a plain literal would end.
  const std::string texts[] = {"šđčćž ŠĐČĆŽ", "emoji 😀 and 🇷🇸", std::string("nul\0inside", 10), "plain"};
  tk.call({"label", ".l"});
  for (const auto& text : texts) {
    tk.call({".l", "configure", "-text", text});
    EXPECT_EQ(tk.call({".l", "cget", "-text"}), text);
  }
  // Tcl sees one character per surrogate half, which is what its string length reports.
  EXPECT_EQ(tk.call({"string", "length", "😀"}), "2");
}

TEST_F(TkTest, ListsQuoteTheirWords) {
  const std::string list = Tk::list({"DejaVu Sans", 32, "bold", "[x]"});
  EXPECT_EQ(tk.call({"lindex", list, "0"}), "DejaVu Sans");
  EXPECT_EQ(tk.call({"lindex", list, "3"}), "[x]");
  EXPECT_EQ(tk.call({"llength", list}), "4");
}

TEST_F(TkTest, CommandsReceiveTheirArgumentsAndSurviveExceptions) {
  std::vector<std::string> seen;
  const auto name = tk.add_command([&](const TclArgs& args) {
    if (args.at(0) == "throw") throw std::runtime_error("boom");
    seen = args;
  });
  tk.call({name, "throw"});  // logged, not propagated
  tk.call({name, "š😀", "[exit 1]"});
  // The command's own name is not among the arguments, and the throwing call before left no trace.
  EXPECT_EQ(seen, (std::vector<std::string>{"š😀", "[exit 1]"}));
  tk.remove_command(name);
  EXPECT_THROW(tk.call({name, "x"}), std::runtime_error);
}

TEST_F(TkTest, TclErrorsBecomeExceptions) {
  EXPECT_THROW(tk.call({"no-such-command"}), std::runtime_error);
}

TEST_F(TkTest, PostedCallbacksRunInOrderFromAnotherThread) {
  constexpr int COUNT = 10000;
  std::vector<int> order;
  std::atomic<bool> on_gui_thread{true};
  const auto gui_thread = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < COUNT; ++i) {
      // i is captured by value, because the loop has moved on before the callback runs. order
      // needs no lock, as the callbacks run on the thread that reads it.
      tk.post([&, i] {
        if (std::this_thread::get_id() != gui_thread) on_gui_thread = false;
        order.push_back(i);
      });
    }
  });
  // Joining without pumping works only because post does not wait for its callback to run.
  poster.join();
  ASSERT_TRUE(pump_until([&] { return order.size() == COUNT; }));
  EXPECT_TRUE(on_gui_thread);
  for (int i = 0; i < COUNT; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(TkTest, PostedCallbacksRunInsideANestedLoop) {
  // The first callback waits on a window; later callbacks must still run, in order, and the
  // last one ends the wait.
  std::vector<int> order;
  tk.post([&] {
    tk.call({"toplevel", ".w"});
    order.push_back(0);
    tk.call({"tkwait", "window", ".w"});
    order.push_back(99);
  });
  std::thread poster([&] {
    for (int i = 1; i <= 100; ++i) tk.post([&, i] { order.push_back(i); });
    tk.post([&] { tk.call({"destroy", ".w"}); });
  });
  poster.join();
  // The poster's loop also adds a 99, but this check cannot run at that moment: tkwait is still
  // inside the first callback. It sees the list once the window is gone, holding 0 to 100 and the
  // closing 99, which makes 102 entries.
  ASSERT_TRUE(pump_until([&] { return !order.empty() && order.back() == 99; }));
  ASSERT_EQ(order.size(), 102u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(TkTest, PhotoPixelsRoundTrip) {
  RgbaImage image(3, 2);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 10);
  for (int p = 0; p < 6; ++p) image.pixels[p * 4 + 3] = 255;  // Tk keeps colour exactly only when opaque
  const auto photo = create_photo(tk, image);
  EXPECT_EQ(tk.call({"image", "width", photo}), "3");
  EXPECT_EQ(tk.call({"image", "height", photo}), "2");
  EXPECT_EQ(read_photo(tk, photo).pixels, image.pixels);
  RgbaImage bigger(5, 4);
  put_photo(tk, photo, bigger);
  EXPECT_EQ(tk.call({"image", "width", photo}), "5");
}

}  // namespace
}  // namespace zuva

