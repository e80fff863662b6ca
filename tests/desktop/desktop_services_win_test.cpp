// The Windows desktop services under Wine, on the private Xvfb screen of scripts/windows/wine-run:
// capture of a window painting known colours, input landing in it, the clipboard both ways.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include <turbojpeg.h>

#include "client/capture/region_encoder.hpp"
#include "client/capture/screen_capture.hpp"
#include "client/clipboard/clipboard_sync.hpp"
#include "client/clipboard/system_clipboard.hpp"
#include "client/clipboard/text_encoding.hpp"
#include "client/input/input_handler.hpp"
#include "support/stderr_capture.hpp"
#include "support/waiting.hpp"
#include "test_window_win.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;
using test::Colour;
using test::Received;
using test::TestWindow;

// Colours far apart in every channel pair, so that a cell shown in another's colour is caught.
Colour cell_colour(int column, int row) {
  return {static_cast<std::uint8_t>(40 + 60 * column), static_cast<std::uint8_t>(220 - 70 * row),
          static_cast<std::uint8_t>((column + row) % 2 ? 200 : 30)};
}
constexpr int COLUMNS = 4, ROWS = 3;

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

Picture decode(const std::vector<std::uint8_t>& jpeg) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                      &colourspace);
  Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  const int status = tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), picture.rgb.data(),
                                   width, 0, height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (status != 0) ADD_FAILURE() << "JPEG decoding failed";
  return picture;
}

// The mean colour of a rectangle, inset so that JPEG's blur at the cells' borders is left out.
Colour block_average(const Picture& picture, RECT area) {
  const int inset = 8;
  long sums[3] = {0, 0, 0};
  long count = 0;
  for (int y = area.top + inset; y < area.bottom - inset; ++y) {
    for (int x = area.left + inset; x < area.right - inset; ++x) {
      const auto* p = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
      for (int c = 0; c < 3; ++c) sums[c] += p[c];
      ++count;
    }
  }
  return {static_cast<std::uint8_t>(sums[0] / count), static_cast<std::uint8_t>(sums[1] / count),
          static_cast<std::uint8_t>(sums[2] / count)};
}

// JPEG at the product's quality keeps a solid cell's mean within a few levels.
::testing::AssertionResult looks_like(const Colour& seen, const Colour& expected) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(seen[c]) - int(expected[c])) > 6) {
      return ::testing::AssertionFailure() << "seen (" << int(seen[0]) << ", " << int(seen[1]) << ", " << int(seen[2])
                                           << "), expected (" << int(expected[0]) << ", " << int(expected[1]) << ", "
                                           << int(expected[2]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

class WindowsDesktop : public ::testing::Test {
 protected:
  void SetUp() override { window = std::make_unique<TestWindow>(COLUMNS, ROWS, cell_colour); }
  std::unique_ptr<TestWindow> window;
};

// ---- capture

TEST_F(WindowsDesktop, TheScreenIsOneMonitorOfItsSize) {
  ScreenCapture capture;
  const std::vector<MonitorRecord> expected{{1, 0, 0, window->width(), window->height()}};
  EXPECT_EQ(capture.get_monitors(), expected);
  EXPECT_EQ(capture.monitor_offset(), std::make_pair(0, 0));
  capture.set_monitor(2);  // not there: ignored
  EXPECT_EQ(capture.monitor_offset(), std::make_pair(0, 0));
  EXPECT_EQ(capture.take_monitor_change(), std::nullopt);
}

TEST_F(WindowsDesktop, FramesShowTheWindowsColoursAndOnlyChangesGiveNewOnes) {
  ScreenCapture capture;
  const auto first = capture.capture();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->width, unsigned(window->width()));
  ASSERT_EQ(first->height, unsigned(window->height()));
  const Picture picture = decode(first->jpeg_data);
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLUMNS; ++c) {
      EXPECT_TRUE(looks_like(block_average(picture, window->cell(c, r)), cell_colour(c, r))) << c << ", " << r;
    }
  }
  EXPECT_FALSE(capture.capture()) << "nothing changed";

  const Colour changed{250, 250, 250};
  window->repaint(2, 1, changed);
  const auto second = capture.capture();
  ASSERT_TRUE(second) << "a cell was repainted";
  const Picture after = decode(second->jpeg_data);
  EXPECT_TRUE(looks_like(block_average(after, window->cell(2, 1)), changed));
  EXPECT_TRUE(looks_like(block_average(after, window->cell(1, 1)), cell_colour(1, 1)));
  EXPECT_FALSE(capture.capture());
  capture.reset_digest();
  EXPECT_TRUE(capture.capture()) << "after reset_digest";
}

// Wine has no desktop duplication: the capture says so once and GDI serves every grab. GDI says
// nothing about what was drawn: every grab covers the monitor, and the region encoder's tile
// comparison turns a repainted cell into an update of that cell alone.
TEST_F(WindowsDesktop, WithoutDuplicationGdiGrabsCarryTheRepaintedCell) {
  test::StderrCapture log;
  ScreenCapture capture;
  RegionEncoder encoder;
  const std::vector<ScreenRect> all{{0, 0, window->width(), window->height()}};
  const auto now = RegionEncoder::Clock::now();
  auto grab = capture.grab_damage();
  ASSERT_TRUE(grab);
  EXPECT_TRUE(grab->full);
  EXPECT_TRUE(std::holds_alternative<FrameMessage>(encoder.next(&*grab, now)));

  grab = capture.grab_damage();
  ASSERT_TRUE(grab);
  EXPECT_FALSE(grab->full);
  EXPECT_EQ(grab->damaged, all);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(encoder.next(&*grab, now))) << "nothing changed";

  window->repaint(0, 0, {250, 250, 250});
  grab = capture.grab_damage();
  ASSERT_TRUE(grab);
  EXPECT_EQ(grab->damaged, all);
  const RegionStep step = encoder.next(&*grab, now);
  ASSERT_TRUE(std::holds_alternative<RegionUpdate>(step));
  const RECT cell = window->cell(0, 0);
  for (const auto& rect : std::get<RegionUpdate>(step).rects) {
    EXPECT_LT(rect.x, unsigned(cell.right) + 64) << "a rectangle away from the cell";
    EXPECT_LT(rect.y, unsigned(cell.bottom) + 64) << "a rectangle away from the cell";
  }
  EXPECT_TRUE(capture.capture()) << "frames through the same GDI grabs";
  EXPECT_EQ(log.count("Desktop duplication is not available"), 1u);
  EXPECT_EQ(log.count("capturing with GDI"), 1u);
  capture.close();
  EXPECT_THROW(capture.capture(), std::runtime_error);
}

// The host bar's area is kept out of the picture as on X11: black where no grab held anything,
// what the last grab held there while something else is drawn over it, the desktop once lifted.
TEST_F(WindowsDesktop, AMaskedAreaShowsWhatTheLastGrabHeldThere) {
  ScreenCapture capture;
  const RECT cell = window->cell(1, 0);
  const std::optional<ScreenRect> area =
      ScreenRect{cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top};

  capture.mask_area(area);
  auto frame = capture.capture();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(looks_like(block_average(decode(frame->jpeg_data), cell), {0, 0, 0})) << "masked before any grab";
  EXPECT_TRUE(looks_like(block_average(decode(frame->jpeg_data), window->cell(2, 0)), cell_colour(2, 0)));

  capture.mask_area(std::nullopt);
  ASSERT_TRUE(capture.capture());
  capture.mask_area(area);
  window->repaint(1, 0, {250, 250, 250});
  EXPECT_FALSE(capture.capture()) << "the repainted cell is masked";
  capture.reset_digest();
  frame = capture.capture();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(looks_like(block_average(decode(frame->jpeg_data), cell), cell_colour(1, 0)));
  capture.reset_digest();
  const auto grab = capture.grab_damage();
  ASSERT_TRUE(grab);
  const std::uint8_t* pixel = grab->pixels.data + (cell.top + 20) * grab->pixels.pitch + (cell.left + 20) * 4;
  EXPECT_TRUE(looks_like({pixel[2], pixel[1], pixel[0]}, cell_colour(1, 0))) << "the cell under the mask in a region grab";

  capture.mask_area(std::nullopt);
  frame = capture.capture();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(looks_like(block_average(decode(frame->jpeg_data), cell), {250, 250, 250})) << "lifted";
}

// GDI cannot tell when something was drawn: the region loop is told to look again after a while.
TEST_F(WindowsDesktop, NoChangeIsNotified) {
  ScreenCapture capture;
  boost::asio::io_context io;
  bool called = false;
  EXPECT_FALSE(capture.notify_change(io.get_executor(), [&] { called = true; }));
  window->repaint(0, 0, {250, 250, 250});
  io.run();
  EXPECT_FALSE(called);
}

// ---- input

boost::json::value record(const char* json) { return boost::json::parse(json); }

// The received messages of the given kinds, once `count` of them have come (or after 5 s).
std::vector<Received> wait_for(const TestWindow& window, std::vector<UINT> kinds, std::size_t count) {
  std::vector<Received> found;
  test::eventually(
      [&] {
        found.clear();
        for (const auto& r : window.received()) {
          if (std::find(kinds.begin(), kinds.end(), r.message) != kinds.end()) found.push_back(r);
        }
        return found.size() >= count;
      },
      5s);
  return found;
}

// Moves the pointer to the monitor point (x, y) and waits until the window heard of it at
// (x + dx, y + dy) and the system's cursor is there. Under Wine the X server's report of an earlier
// pointer position (the screen's centre when the window appeared, or a point moved to before) may
// come after a move and put the pointer back there; the move is then sent again.
::testing::AssertionResult move_pointer(InputHandler& input, const TestWindow& window, int x, int y, int dx = 0,
                                        int dy = 0) {
  const auto there = [&] {
    POINT cursor{};
    GetCursorPos(&cursor);
    const auto seen = window.received();
    return cursor.x == x + dx && cursor.y == y + dy &&
           std::any_of(seen.begin(), seen.end(), [&](const Received& r) {
             return r.message == WM_MOUSEMOVE && r.x == x + dx && r.y == y + dy;
           });
  };
  const bool moved = test::eventually(there, 5s, [&] {
    input.handle(boost::json::object{{"action", "mouse_move"}, {"x", x}, {"y", y}});
    test::eventually(there, 200ms);
  });
  if (moved) return ::testing::AssertionSuccess();
  POINT cursor{};
  GetCursorPos(&cursor);
  return ::testing::AssertionFailure() << "the pointer is at (" << cursor.x << ", " << cursor.y << ")";
}

TEST_F(WindowsDesktop, PointerMovesAndClicksLandAtTheirPixels) {
  InputHandler input;
  EXPECT_TRUE(move_pointer(input, *window, 321, 234));

  input.set_monitor_offset(100, 50);
  struct Case {
    int x, y;
    const char* button;
    UINT down, up;
  };
  const Case cases[] = {
      {10, 20, "left", WM_LBUTTONDOWN, WM_LBUTTONUP},
      {500, 400, "right", WM_RBUTTONDOWN, WM_RBUTTONUP},
      {1000, 900, "middle", WM_MBUTTONDOWN, WM_MBUTTONUP},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(move_pointer(input, *window, c.x, c.y, 100, 50)) << c.button;
    window->forget_received();
    input.handle(boost::json::object{{"action", "mouse_click"}, {"x", c.x}, {"y", c.y}, {"button", c.button}});
    const auto buttons = wait_for(*window, {c.down, c.up}, 2);
    ASSERT_EQ(buttons.size(), 2u) << c.button;
    EXPECT_EQ(buttons[0].message, c.down) << c.button;
    EXPECT_EQ(buttons[1].message, c.up) << c.button;
    EXPECT_EQ(std::make_pair(buttons[0].x, buttons[0].y), std::make_pair(c.x + 100, c.y + 50)) << c.button;
  }
}

TEST_F(WindowsDesktop, DoubleClicksAndTheWheelReachTheWindow) {
  InputHandler input;
  ASSERT_TRUE(move_pointer(input, *window, 200, 200));
  input.handle(record(R"({"action": "mouse_click", "x": 200, "y": 200, "button": "left"})"));
  input.handle(record(R"({"action": "mouse_double_click", "x": 200, "y": 200, "button": "left"})"));
  const auto clicks = wait_for(*window, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}, 2);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[1].message, unsigned(WM_LBUTTONDBLCLK)) << "the second press is the double click";

  input.handle(record(R"({"action": "mouse_scroll", "x": 200, "y": 200, "delta": 3})"));
  input.handle(record(R"({"action": "mouse_scroll", "x": 200, "y": 200, "delta": -1})"));
  const auto wheel = wait_for(*window, {WM_MOUSEWHEEL}, 4);
  ASSERT_EQ(wheel.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[i].wparam), WHEEL_DELTA) << i;
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[3].wparam), -WHEEL_DELTA);
}

std::u16string typed(const TestWindow& window) {
  std::u16string text;
  for (const auto& r : window.received()) {
    if (r.message == WM_CHAR) text += static_cast<char16_t>(r.wparam);
  }
  return text;
}

TEST_F(WindowsDesktop, CharactersIncludingSerbianLettersAreTyped) {
  InputHandler input;
  const std::u16string expected = u"Ćao šđčćž ŠĐČĆŽ ђжљ 😀!";
  const char* keys[] = {"Ć", "a", "o", "space", "š", "đ", "č", "ć", "ž", " ", "Š", "Đ", "Č", "Ć", "Ž",
                        " ", "ђ", "ж", "љ", " ", "😀", "!"};
  for (const char* key : keys) input.handle(boost::json::object{{"action", "key_press"}, {"key", key}});
  EXPECT_TRUE(test::eventually([&] { return typed(*window) == expected; }, 5s));
  EXPECT_EQ(typed(*window), expected);
}

// The virtual key of each key message, down or up, in order.
std::vector<std::pair<UINT, WPARAM>> key_messages(const TestWindow& window) {
  std::vector<std::pair<UINT, WPARAM>> keys;
  for (const auto& r : window.received()) {
    if (r.message == WM_KEYDOWN || r.message == WM_KEYUP || r.message == WM_SYSKEYDOWN || r.message == WM_SYSKEYUP) {
      keys.emplace_back(r.message, r.wparam);
    }
  }
  return keys;
}

TEST_F(WindowsDesktop, NamedKeysAndShortcutsGoByVirtualKey) {
  InputHandler input;
  struct Case {
    const char* json;
    std::vector<std::pair<UINT, WPARAM>> keys;
    std::u16string chars;
  };
  const Case cases[] = {
      {R"({"action": "key_press", "key": "enter"})", {{WM_KEYDOWN, VK_RETURN}, {WM_KEYUP, VK_RETURN}}, u"\r"},
      {R"({"action": "key_press", "key": "left"})", {{WM_KEYDOWN, VK_LEFT}, {WM_KEYUP, VK_LEFT}}, u""},
      {R"({"action": "key_press", "key": "f5"})", {{WM_KEYDOWN, VK_F5}, {WM_KEYUP, VK_F5}}, u""},
      {R"({"action": "hotkey", "keys": ["ctrlleft", "c"]})",
       {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'C'}, {WM_KEYUP, 'C'}, {WM_KEYUP, VK_CONTROL}},
       u"\x03"},
      {R"({"action": "hotkey", "keys": ["ctrlleft", "bogus"]})", {}, u""},
  };
  for (const auto& c : cases) {
    window->forget_received();
    input.handle(record(c.json));
    if (!c.keys.empty()) wait_for(*window, {WM_KEYUP, WM_SYSKEYUP}, c.keys.size() / 2);
    input.handle(record(R"({"action": "key_press", "key": "escape"})"));  // a marker: all before it has come
    wait_for(*window, {WM_KEYUP}, c.keys.size() / 2 + 1);
    auto keys = key_messages(*window);
    ASSERT_GE(keys.size(), 2u) << c.json;
    keys.resize(keys.size() - 2);  // the marker
    EXPECT_EQ(keys, c.keys) << c.json;
    std::u16string chars = typed(*window);
    if (!chars.empty() && chars.back() == u'\x1b') chars.pop_back();
    EXPECT_EQ(chars, c.chars) << c.json;
  }
}

// Whether the last message the window got for each key or button that went down is its release.
// (Under Wine the system's key state is no judge: the X server's own state, with nothing pressed,
// is applied to it whenever X events reach the window, so injected modifiers read as up at times.)
::testing::AssertionResult all_released(const std::vector<Received>& received) {
  std::map<std::pair<bool, WPARAM>, UINT> last;  // (key?, virtual key or button) -> last message
  for (const auto& r : received) {
    switch (r.message) {
      case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
        last[{true, r.wparam}] = r.message;
        break;
      case WM_LBUTTONDOWN: case WM_LBUTTONUP: last[{false, VK_LBUTTON}] = r.message; break;
      case WM_RBUTTONDOWN: case WM_RBUTTONUP: last[{false, VK_RBUTTON}] = r.message; break;
      case WM_MBUTTONDOWN: case WM_MBUTTONUP: last[{false, VK_MBUTTON}] = r.message; break;
      default: break;
    }
  }
  auto result = ::testing::AssertionSuccess();
  bool failed = false;
  for (const auto& [key, message] : last) {
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_LBUTTONDOWN ||
        message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
      if (!failed) result = ::testing::AssertionFailure() << "still down:";
      failed = true;
      result << " " << (key.first ? "key " : "button ") << key.second;
    }
  }
  return result;
}

bool has_message(const std::vector<Received>& received, UINT message, WPARAM wparam) {
  return std::any_of(received.begin(), received.end(),
                     [&](const Received& r) { return r.message == message && r.wparam == wparam; });
}

TEST_F(WindowsDesktop, NothingStaysDown) {
  struct Case {
    const char* how;
    std::function<void(std::unique_ptr<InputHandler>&)> release;
    bool stops_injecting;
  };
  const Case cases[] = {
      {"release_all", [](auto& input) { input->release_all(); }, false},
      {"destruction", [](auto& input) { input.reset(); }, false},
      {"process exit", [](auto&) { release_all_input_handlers(); }, true},
  };
  for (const auto& c : cases) {
    window->forget_received();
    auto input = std::make_unique<InputHandler>();
    for (const char* key : {"ctrlleft", "shiftright", "a", "š", "num5"}) {
      input->handle(boost::json::object{{"action", "key_down"}, {"key", key}});
    }
    input->handle(record(R"({"action": "mouse_down", "x": 5, "y": 5, "button": "left"})"));
    input->handle(record(R"({"action": "mouse_down", "x": 5, "y": 5, "button": "right"})"));
    const auto pressed = wait_for(*window, {WM_KEYDOWN, WM_LBUTTONDOWN, WM_RBUTTONDOWN}, 7);
    EXPECT_EQ(pressed.size(), 7u) << c.how;
    EXPECT_FALSE(all_released(pressed)) << c.how;
    c.release(input);
    const auto released = wait_for(*window, {WM_KEYUP, WM_LBUTTONUP, WM_RBUTTONUP}, 7);
    EXPECT_EQ(released.size(), 7u) << c.how;
    EXPECT_TRUE(all_released(window->received())) << c.how;
    if (c.stops_injecting) {
      window->forget_received();
      input->handle(record(R"({"action": "key_down", "key": "ctrlleft"})"));
      input->handle(record(R"({"action": "mouse_down", "x": 5, "y": 5, "button": "left"})"));
      // A key from a new handler comes after whatever the stopped one might have injected.
      InputHandler marker;
      marker.handle(record(R"({"action": "key_press", "key": "escape"})"));
      wait_for(*window, {WM_KEYUP}, 1);
      const auto after = window->received();
      EXPECT_TRUE(has_message(after, WM_KEYUP, VK_ESCAPE)) << c.how;
      EXPECT_FALSE(has_message(after, WM_KEYDOWN, VK_CONTROL)) << c.how;
      EXPECT_FALSE(std::any_of(after.begin(), after.end(), [](const Received& r) { return r.message == WM_LBUTTONDOWN; }))
          << c.how;
    }
    input.reset();
  }
}

// ---- clipboard

// Another program's side of the clipboard, through the plain Win32 calls. Opening is retried: others
// hold the clipboard open for moments (under Wine its bridge to the X selections does too).
bool open_clipboard() { return test::eventually([] { return OpenClipboard(nullptr) != 0; }, 2s); }

void copy_elsewhere(const std::u16string& text) {
  ASSERT_TRUE(open_clipboard());
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  auto* units = static_cast<char16_t*>(GlobalLock(memory));
  std::copy(text.begin(), text.end(), units);
  units[text.size()] = 0;
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

std::u16string pasted_elsewhere() {
  if (!open_clipboard()) return u"<cannot open>";
  std::u16string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const char16_t*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

namespace asio = boost::asio;

class WindowsClipboard : public ::testing::Test {
 protected:
  WindowsClipboard() : io_thread([this] { io.run(); }) {}
  ~WindowsClipboard() override {
    end_sync();
    work.reset();
    io_thread.join();
  }
  void on_io(std::function<void()> task) { asio::post(io, asio::use_future(std::move(task))).get(); }

  void start_sync() {
    on_io([this] {
      system = std::make_shared<SystemClipboard>(io.get_executor());
      sync = std::make_unique<ClipboardSync>(io.get_executor(), system, [this](std::string text) {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(text));
        changed.notify_all();
      }, ClipboardSettings{50ms, 1000ms});
      polling = asio::co_spawn(io, sync->start(), asio::use_future);
    });
  }
  // Stops the sync, waits for its loop to end, then drops it and the clipboard.
  void end_sync() {
    if (!sync) return;
    on_io([this] { sync->stop(); });
    polling.get();
    on_io([this] {
      sync.reset();
      system.reset();
    });
  }
  void update(const std::string& text) { asio::co_spawn(io, sync->update(text), asio::use_future).get(); }
  std::optional<std::string> next_report(std::chrono::milliseconds timeout = 2000ms) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, timeout, [this] { return !reports.empty(); })) return std::nullopt;
    std::string text = std::move(reports.front());
    reports.pop_front();
    return text;
  }

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread io_thread;
  std::shared_ptr<SystemClipboard> system;
  std::unique_ptr<ClipboardSync> sync;
  std::future<void> polling;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> reports;
};

TEST_F(WindowsClipboard, TextTravelsBothWaysWithoutEcho) {
  copy_elsewhere(u"there before the start");
  start_sync();
  // The watcher has read its start text once a copy made after that is reported; a copy made
  // before would become its start text instead.
  bool watching = false;
  for (int attempt = 0; attempt < 5 && !watching; ++attempt) {
    copy_elsewhere(attempt % 2 == 0 ? u"probe a" : u"probe b");
    watching = next_report(1000ms).has_value();
  }
  ASSERT_TRUE(watching);
  copy_elsewhere(u"Ćao, šđčćž\r\nŠĐČĆŽ 😀");
  EXPECT_EQ(next_report(), "Ćao, šđčćž\nŠĐČĆŽ 😀") << "the clipboard holds " << windows_text_to_utf8(pasted_elsewhere());
  EXPECT_EQ(next_report(300ms), std::nullopt) << "reported once";

  update("Здраво, ćevapi\nred 2");
  EXPECT_EQ(pasted_elsewhere(), u"Здраво, ćevapi\r\nred 2");
  EXPECT_EQ(next_report(500ms), std::nullopt) << "our own write came back";

  copy_elsewhere(u"opet");
  EXPECT_EQ(next_report(), "opet");
}

TEST_F(WindowsClipboard, ThePartnersTextStaysAfterTheSession) {
  start_sync();
  update("ostaje šž");
  end_sync();
  EXPECT_EQ(pasted_elsewhere(), u"ostaje šž");
}

}  // namespace
}  // namespace zuva
