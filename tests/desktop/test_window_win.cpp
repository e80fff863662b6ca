/*
 * Runs a topmost full-screen window on its own thread, paints it as a grid of coloured cells and
 * records chosen mouse and key messages. The constructor starts the thread and waits on a promise
 * that run() fulfils once the window is shown, then waits for it to be in the foreground. Messages
 * reach procedure(), which finds the object through the window's user data. Work from other
 * threads goes to the window's thread through call(), and _lock guards the colours and the record
 * that both sides use.
 */
#include "test_window_win.hpp"

#include <windowsx.h>

#include <stdexcept>
#include <utility>

#include "support/waiting.hpp"

namespace zuva::test {
namespace {

// Messages from WM_APP up are left to applications, so this one does not clash with the system's.
// Its lparam carries a pointer to the std::function to run.
constexpr UINT WM_CALL = WM_APP + 1;
const wchar_t* const CLASS_NAME = L"ZuvaTestWindow";

bool records(UINT message) {
  switch (message) {
    case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MOUSEWHEEL:
    case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP: case WM_CHAR: case WM_SYSCHAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

TestWindow::TestWindow(int columns, int rows, std::function<Colour(int, int)> colour,
                       std::function<void(const Received&)> on_received)
    : _columns(columns), _rows(rows), _on_received(std::move(on_received)) {
  // Filled row by row, the order in which paint() and repaint() index it, and before the thread
  // starts, so no lock is needed yet.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) _colours.push_back(colour(c, r));
  }
  std::promise<void> shown;
  auto ready = shown.get_future();
  _thread = std::thread([this, &shown] { run(shown); });
  try {
    ready.get();
  } catch (...) {
    // get() rethrows what run() stored. The thread must be joined first, because destroying a
    // joinable std::thread ends the program.
    _thread.join();
    throw;
  }
  if (!eventually([&] { return GetForegroundWindow() == _window; }, std::chrono::seconds(10))) {
    throw std::runtime_error("The test window did not come to the front");
  }
}

TestWindow::~TestWindow() {
  // Only the thread that made a window can destroy it, so the request is posted. WM_CLOSE leads to
  // DestroyWindow, WM_DESTROY to PostQuitMessage, and that ends the loop in run() so that join()
  // returns.
  PostMessageW(_window, WM_CLOSE, 0, 0);
  _thread.join();
}

void TestWindow::run(std::promise<void>& shown) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  // Windows sends double-click messages only to classes with this style; otherwise
  // WM_LBUTTONDBLCLK would never be recorded.
  type.style = CS_DBLCLKS;
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  type.lpszClassName = CLASS_NAME;
  RegisterClassExW(&type);  // fails harmlessly when an earlier window registered it
  _width = GetSystemMetrics(SM_CXSCREEN);
  _height = GetSystemMetrics(SM_CYSCREEN);
  _window = CreateWindowExW(WS_EX_TOPMOST, CLASS_NAME, L"Test window", WS_POPUP, 0, 0, _width, _height, nullptr,
                            nullptr, type.hInstance, nullptr);
  if (!_window) {
    shown.set_exception(std::make_exception_ptr(std::runtime_error("Cannot make the test window")));
    return;
  }
  SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ShowWindow(_window, SW_SHOW);
  // Sends WM_PAINT straight to procedure(), so the cells are drawn before the promise is
  // fulfilled. It has to follow the user data being set, or the message would go to the default
  // handling.
  UpdateWindow(_window);
  SetForegroundWindow(_window);
  SetFocus(_window);
  GdiFlush();
  shown.set_value();
  MSG message;
  // Ends on WM_QUIT, which gives 0, and on an error, which gives -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);  // WM_CHAR from key messages
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK TestWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages sent while CreateWindowExW is still running arrive before the user data is set.
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  if (records(message)) {
    const Received received{message, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), wparam, lparam};
    {
      // Held for the push only, so that the callback may itself call received() without blocking
      // on the same mutex.
      std::lock_guard guard(self->_lock);
      self->_received.push_back(received);
    }
    if (self->_on_received) self->_on_received(received);
  }
  switch (message) {
    case WM_PAINT:
      self->paint();
      return 0;
    case WM_CALL:
      (*reinterpret_cast<std::function<void()>*>(lparam))();
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      return 0;  // no menu loop for Alt
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

RECT TestWindow::cell(int column, int row) const {
  // Multiplying before dividing makes neighbours share an edge and the last cell end at the
  // border. With 1920 pixels in 7 columns, column 0 ends and column 1 starts at 274, and column 6
  // ends at 1920.
  return {column * _width / _columns, row * _height / _rows, (column + 1) * _width / _columns,
          (row + 1) * _height / _rows};
}

void TestWindow::paint() {
  PAINTSTRUCT ps;
  // BeginPaint clips drawing to the invalid area, so the loop may fill every cell while only the
  // invalidated part changes on screen.
  HDC dc = BeginPaint(_window, &ps);
  std::lock_guard guard(_lock);
  for (int r = 0; r < _rows; ++r) {
    for (int c = 0; c < _columns; ++c) {
      const Colour& colour = _colours[static_cast<std::size_t>(r) * _columns + c];
      HBRUSH brush = CreateSolidBrush(RGB(colour[0], colour[1], colour[2]));
      const RECT area = cell(c, r);
      FillRect(dc, &area, brush);
      DeleteObject(brush);
    }
  }
  EndPaint(_window, &ps);
  GdiFlush();
}

void TestWindow::call(std::function<void()> task) {
  // SendMessageW returns only after procedure() has run the task, so the pointer to this parameter
  // stays valid for as long as it is used.
  SendMessageW(_window, WM_CALL, 0, reinterpret_cast<LPARAM>(&task));
}

void TestWindow::repaint(int column, int row, Colour colour) {
  {
    // Must be released before call(): paint() takes the same lock on the window's thread while
    // this thread waits, and holding it would deadlock both.
    std::lock_guard guard(_lock);
    _colours[static_cast<std::size_t>(row) * _columns + column] = colour;
  }
  call([&] {
    const RECT area = cell(column, row);
    InvalidateRect(_window, &area, FALSE);
    UpdateWindow(_window);
  });
}

std::vector<Received> TestWindow::received() const {
  std::lock_guard guard(_lock);
  return _received;
}

void TestWindow::forget_received() {
  std::lock_guard guard(_lock);
  _received.clear();
}

}  // namespace zuva::test
