// Windows clipboard: a message-only window on a thread of its own opens the clipboard for every read
// and write, so that an owner slow to render its text holds up that thread only. The window listens
// for clipboard updates (AddClipboardFormatListener); while none came and the clipboard's sequence
// number is the one of the last read, a read answers with the text it read last without opening the
// clipboard (the number as well, so that a change is read even when its message is late or lost).
// The sequence number right after our own write tells that write from a later one by another
// program, so our text is never read back as theirs. Text goes as CF_UNICODETEXT, rendered at once: it stays on the clipboard when the window,
// or the process, is gone.
#include "client/clipboard/system_clipboard.hpp"

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "client/clipboard/text_encoding.hpp"
#include "client/win32_failure.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;

// Asks the window's thread to run its queued tasks.
constexpr UINT WM_RUN_TASKS = WM_APP + 1;
// Another program may hold the clipboard open for a moment.
constexpr int OPEN_ATTEMPTS = 20;
constexpr std::chrono::milliseconds OPEN_RETRY{5};

const wchar_t* const WINDOW_CLASS = L"ZuvaClipboardWindow";

// Our read of the clipboard, answered from the window's thread.
struct PendingRead {
  explicit PendingRead(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;  // runs to the deadline; cancelled by the answer
  bool done = false;
  std::string text;
};

// The clipboard opened on the window's thread, closed when this goes.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(HWND window) {
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && !_open; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(OPEN_RETRY);
      _open = OpenClipboard(window);
    }
  }
  ~OpenClipboardScope() {
    if (_open) CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  bool is_open() const { return _open; }

 private:
  bool _open = false;
};

// The clipboard's text; empty when it holds none or cannot be opened (logged).
std::string read_text(HWND window) {
  const OpenClipboardScope clipboard(window);
  if (!clipboard.is_open()) {
    log_warning("Cannot open the clipboard to read it: error %lu", GetLastError());
    return {};
  }
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return {};
  const auto* units = static_cast<const char16_t*>(GlobalLock(data));
  if (!units) return {};
  const std::size_t capacity = GlobalSize(data) / sizeof(char16_t);
  std::size_t length = 0;
  while (length < capacity && units[length] != 0) ++length;
  std::string text = windows_text_to_utf8({units, length});
  GlobalUnlock(data);
  return text;
}

// Puts the text on the clipboard; returns the clipboard's sequence number after the write.
DWORD write_text(HWND window, const std::string& text) {
  const std::u16string units = utf8_to_windows_text(text);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (units.size() + 1) * sizeof(char16_t));
  if (!memory) throw_last_error("Clipboard write failed");
  auto* target = static_cast<char16_t*>(GlobalLock(memory));
  std::copy(units.begin(), units.end(), target);
  target[units.size()] = 0;
  GlobalUnlock(memory);
  const OpenClipboardScope clipboard(window);
  if (!clipboard.is_open()) {
    GlobalFree(memory);
    throw_last_error("Clipboard write failed: another program keeps the clipboard open");
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    GlobalFree(memory);
    throw_last_error("Clipboard write failed");
  }
  // Read while the clipboard is still open: no other program can have written after us yet.
  return GetClipboardSequenceNumber();
}

}  // namespace

struct SystemClipboard::Impl : std::enable_shared_from_this<Impl> {
  asio::any_io_executor executor;
  std::thread thread;  // the window's
  HWND window = nullptr;
  std::atomic<bool> stale{true};  // the clipboard may have changed since the last read

  // Network thread only.
  std::string last_read;  // what the last read found
  DWORD last_read_sequence = 0;  // the clipboard's sequence number before it
  std::string own_text;   // our last write
  DWORD own_sequence = 0;  // the clipboard's sequence number right after it; 0 before any
  bool closed = false;

  std::mutex tasks_lock;
  std::deque<std::function<void()>> tasks;  // for the window's thread

  explicit Impl(asio::any_io_executor ex) : executor(std::move(ex)) {
    std::promise<HWND> made;
    auto ready = made.get_future();
    thread = std::thread([this, &made] { run_window(made); });
    try {
      window = ready.get();
    } catch (...) {
      thread.join();
      throw;
    }
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_CLIPBOARDUPDATE:
        if (self) self->stale = true;
        return 0;
      case WM_RUN_TASKS:
        if (self) self->run_tasks();
        return 0;
      case WM_CLOSE:
        RemoveClipboardFormatListener(window);
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  void run_window(std::promise<HWND>& made) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = WINDOW_CLASS;
    RegisterClassExW(&type);  // fails harmlessly when an earlier clipboard registered it
    HWND made_window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       type.hInstance, nullptr);
    try {
      if (!made_window) throw_last_error("Cannot make the clipboard's window");
      SetWindowLongPtrW(made_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      if (!AddClipboardFormatListener(made_window)) {
        DestroyWindow(made_window);
        throw_last_error("Cannot listen for clipboard changes");
      }
    } catch (...) {
      made.set_exception(std::current_exception());
      return;
    }
    made.set_value(made_window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }

  void run_tasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard guard(tasks_lock);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }

  void on_window_thread(std::function<void()> task) {
    {
      std::lock_guard guard(tasks_lock);
      tasks.push_back(std::move(task));
    }
    if (!PostMessageW(window, WM_RUN_TASKS, 0, 0)) throw_last_error("Cannot reach the clipboard's window");
  }

  void shutdown() {
    closed = true;
    PostMessageW(window, WM_CLOSE, 0, 0);
    thread.join();
    std::lock_guard guard(tasks_lock);
    tasks.clear();
  }

  asio::awaitable<std::string> read(std::chrono::milliseconds timeout) {
    const auto self = shared_from_this();  // the coroutine outlives a destroyed wrapper safely
    const DWORD sequence = GetClipboardSequenceNumber();
    if (!stale.exchange(false) && sequence == last_read_sequence) co_return last_read;
    last_read_sequence = sequence;  // a change after this is read now or next time
    if (own_sequence != 0 && sequence == own_sequence) co_return last_read = own_text;
    auto request = std::make_shared<PendingRead>(executor);
    request->timer.expires_after(timeout);
    on_window_thread([request, executor = executor, window = window] {
      asio::post(executor, [request, text = read_text(window)]() mutable {
        request->text = std::move(text);
        request->done = true;
        request->timer.cancel();
      });
    });
    auto [ec] = co_await request->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (closed || (!request->done && ec == asio::error::operation_aborted)) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (!request->done) {
      stale = true;  // read again next time
      co_return std::string();
    }
    co_return last_read = std::move(request->text);
  }

  void write(std::string text) {
    std::packaged_task<DWORD()> task([window = window, &text] { return write_text(window, text); });
    auto written = task.get_future();
    on_window_thread([&task] { task(); });
    own_sequence = written.get();
    own_text = std::move(text);
    last_read = own_text;  // what the clipboard holds now, whenever the listener hears of it
    last_read_sequence = own_sequence;
  }
};

SystemClipboard::SystemClipboard(asio::any_io_executor executor) : _impl(std::make_shared<Impl>(executor)) {}

SystemClipboard::~SystemClipboard() { _impl->shutdown(); }

asio::awaitable<std::string> SystemClipboard::read(std::chrono::milliseconds timeout) {
  return _impl->read(timeout);
}

void SystemClipboard::write(std::string text) { _impl->write(std::move(text)); }

// The text was rendered when it was written: Windows keeps it after we are gone.
asio::awaitable<void> SystemClipboard::hand_over(std::chrono::milliseconds) { co_return; }

}  // namespace zuva
