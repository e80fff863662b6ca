// The host's desktop services on Windows, not built yet: each refuses to open, as it does when its
// desktop cannot be reached, and the controller never opens them (desktop_support_win.cpp).
#include <stdexcept>

#include "client/capture/screen_capture.hpp"
#include "client/clipboard/system_clipboard.hpp"
#include "client/input/input_handler.hpp"
#include "client/desktop_support.hpp"

namespace zuva {
namespace {

[[noreturn]] void refuse(const std::optional<std::string>& why) { throw std::runtime_error(*why); }

}  // namespace

struct ScreenCapture::Impl {};
ScreenCapture::ScreenCapture() { refuse(hosting_unavailable()); }
ScreenCapture::~ScreenCapture() = default;
std::vector<MonitorRecord> ScreenCapture::get_monitors() const { refuse(hosting_unavailable()); }
void ScreenCapture::set_monitor(int) { refuse(hosting_unavailable()); }
std::pair<int, int> ScreenCapture::monitor_offset() const { refuse(hosting_unavailable()); }
std::optional<FrameMessage> ScreenCapture::capture() { refuse(hosting_unavailable()); }
void ScreenCapture::reset_digest() { refuse(hosting_unavailable()); }
std::optional<DamagedGrab> ScreenCapture::grab_damage() { refuse(hosting_unavailable()); }
bool ScreenCapture::notify_change(const boost::asio::any_io_executor&, std::function<void()>) { return false; }
std::optional<std::vector<MonitorRecord>> ScreenCapture::take_monitor_change() { refuse(hosting_unavailable()); }
void ScreenCapture::mask_area(std::optional<ScreenRect>) { refuse(hosting_unavailable()); }
void ScreenCapture::close() {}

struct InputHandler::Impl {};
InputHandler::InputHandler() { refuse(hosting_unavailable()); }
InputHandler::~InputHandler() = default;
void InputHandler::set_monitor_offset(int, int) { refuse(hosting_unavailable()); }
void InputHandler::handle(const boost::json::value&) { refuse(hosting_unavailable()); }
void InputHandler::release_all() {}

struct SystemClipboard::Impl {};
SystemClipboard::SystemClipboard(boost::asio::any_io_executor) { refuse(clipboard_unavailable()); }
SystemClipboard::~SystemClipboard() = default;
boost::asio::awaitable<std::string> SystemClipboard::read(std::chrono::milliseconds) {
  refuse(clipboard_unavailable());
}
void SystemClipboard::write(std::string) { refuse(clipboard_unavailable()); }
// No clipboard is ever made, so there is never a text to hand over.
boost::asio::awaitable<void> SystemClipboard::hand_over(std::chrono::milliseconds) { co_return; }

}  // namespace zuva
