/*
 * Runs ClipboardSync and SystemClipboard on an io thread against a virtual X server, while the
 * test thread plays the other programs on the desktop. Those are real xclip processes, or owners
 * and a clipboard manager driven by hand where the timing or form of an answer matters. Texts the
 * watcher finds arrive in a queue that next_report() empties; update() goes the other way and
 * hands a partner's text to the clipboard. The sync can be stopped, restarted or replaced while
 * the SystemClipboard under it stays, and at exit that one offers its text to a clipboard manager.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client/clipboard/clipboard_sync.hpp"
#include "client/clipboard/system_clipboard.hpp"
#include "support/clipboard_manager.hpp"
#include "support/stderr_capture.hpp"
#include "support/process.hpp"
#include "support/waiting.hpp"
#include "support/xvfb.hpp"
// Xlib's macros must come after the Boost headers.
#include "support/x11_desk.hpp"

#include <X11/Xatom.h>

namespace zuva {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// XInitThreads has to come before other Xlib calls, and a global's initialiser runs before the
// tests do. SetUp checks the result.
const bool x_threads = XInitThreads();  // the io thread and the test thread both use Xlib

// Another program on the clipboard: xclip serving a text until it loses the selection.
class XclipOwner {
 public:
  XclipOwner(Display* display, const std::string& text) {
    std::snprintf(_path, sizeof _path, "/tmp/zuva-clip-XXXXXX");
    // mkstemp fills in the X's of _path and creates the file; the descriptor is not needed, as the
    // file is opened again by name.
    const int fd = mkstemp(_path);
    ::close(fd);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // xclip starts to read it.
    std::ofstream(_path, std::ios::binary) << text;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    // Taken before xclip starts; read later, it might already be xclip's own window and no change
    // would be seen.
    const Window before = XGetSelectionOwner(display, clipboard);
    // -quiet keeps xclip in the foreground, so the child process is the owner itself and stop()
    // really ends the ownership.
    _process = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", _path}, "/dev/null");
    // Only the old owner hears that the clipboard changed hands, so the owner is polled.
    if (!test::eventually([&] { return XGetSelectionOwner(display, clipboard) != before; }, 5s)) {
      throw std::runtime_error("xclip did not take the clipboard");
    }
  }
  ~XclipOwner() { std::remove(_path); }
  void stop() { _process->stop(SIGTERM); }

 private:
  char _path[64];
  std::unique_ptr<test::ChildProcess> _process;
};

// Reads the clipboard as another program would. When the text is our own, the io thread has to
// serve xclip while this thread waits for it.
std::string xclip_output() {
  return test::run_command({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}).output;
}

// A clipboard owner of the test's own that answers requests only when told to.
class ManualOwner {
 public:
  explicit ManualOwner(test::X11Desk& client) : _client(client) {
    // A selection belongs to a window, so one is made but never shown.
    _window = XCreateSimpleWindow(display(), client.root(), 0, 0, 1, 1, 0, 0, 0);
    _clipboard = XInternAtom(display(), "CLIPBOARD", False);
    XSetSelectionOwner(display(), _clipboard, _window, CurrentTime);
    // Once XSync returns the server has dealt with the request for ownership, so the test can
    // count on it.
    XSync(display(), False);
  }
  ~ManualOwner() {
    // When its window goes, the server leaves the selection without an owner, unless another
    // program has taken it before.
    XDestroyWindow(display(), _window);
    XSync(display(), False);
  }
  std::optional<XSelectionRequestEvent> wait_request() {
    auto event = _client.next_event({SelectionRequest});
    if (!event) return std::nullopt;
    return event->xselectionrequest;
  }
  // Answers with the text (of the type asked for, unless another is given), or refuses when there is none.
  void answer(const XSelectionRequestEvent& request, const std::optional<std::string>& text, Atom type = None) {
    // The data is stored before the notice goes out, because the requestor reads the property as
    // soon as it is told. A notice with property None means refusal.
    if (text) {
      XChangeProperty(display(), request.requestor, request.property, type == None ? request.target : type, 8,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
    }
    notify(request, text ? request.property : None);
  }
  void notify(const XSelectionRequestEvent& request, Atom property) {
    test::answer_selection_request(display(), request, property);
  }
  // Skips property events of other windows or atoms, and those for new values, which our own
  // writes cause. False when no deletion comes in time.
  bool wait_deleted(const XSelectionRequestEvent& request) {
    while (auto event = _client.next_event({PropertyNotify})) {
      if (event->xproperty.window == request.requestor && event->xproperty.atom == request.property &&
          event->xproperty.state == PropertyDelete) {
        return true;
      }
    }
    return false;
  }
  // Answers in INCR chunks, each written once the requestor deleted the one before; true when the
  // requestor took the whole text and the closing empty chunk.
  bool answer_incrementally(const XSelectionRequestEvent& request, const std::string& text, std::size_t chunk,
                            Atom type = None) {
    // Property events of another client's window arrive only if asked for. This has to precede the
    // notice, or the first deletion could be missed.
    XSelectInput(display(), request.requestor, PropertyChangeMask);
    const long size = static_cast<long>(text.size());
    // A property of type INCR announces a transfer in pieces and holds the size. Xlib takes 32-bit
    // items as longs, hence the type of size.
    XChangeProperty(display(), request.requestor, request.property, XInternAtom(display(), "INCR", False), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
    notify(request, request.property);
    // Deleting the INCR property asks for the first piece, and each later deletion for the next.
    // For 100000 bytes in pieces of 4096 that makes 24 full ones, one of 1696 and an empty one
    // that ends the transfer.
    for (std::size_t offset = 0;; offset += chunk) {
      if (!wait_deleted(request)) return false;
      const std::size_t n = offset < text.size() ? std::min(chunk, text.size() - offset) : 0;
      // The offset may pass the end, as 102400 does in a text of 100000 bytes, so it is capped
      // before it becomes a pointer.
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data() + std::min(offset, text.size()));
      XChangeProperty(display(), request.requestor, request.property, type == None ? request.target : type, 8,
                      PropModeReplace, bytes, static_cast<int>(n));
      XFlush(display());
      if (n == 0) return wait_deleted(request);
    }
  }

 private:
  Display* display() const { return _client.display(); }
  test::X11Desk& _client;
  Window _window = 0;
  Atom _clipboard = 0;
};

class Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new test::XvfbDisplay("640x480x24");
    xvfb->make_default();
  }
  static void TearDownTestSuite() { delete xvfb; }

  // Runs f on the io thread and waits for it.
  template <class F>
  auto on_io(F f) -> decltype(f()) {
    // The future brings f's result or its exception to the caller. Never call this on the io
    // thread: it would wait for itself.
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto result = task->get_future();
    asio::post(io, [task] { (*task)(); });
    return result.get();
  }

  void SetUp() override {
    ASSERT_TRUE(x_threads);
    client = std::make_unique<test::X11Desk>(xvfb->name());
    io_thread = std::thread([this] { io.run(); });
  }
  // The order matters: the watcher is cancelled and has ended before the sync it runs in is
  // destroyed, and the sync goes before the clipboard it uses. Giving up the work guard then lets
  // io.run() return, so that the join can finish.
  void TearDown() override {
    on_io([this] {
      if (sync) cancel();
    });
    wait_stopped();
    on_io([this] {
      sync.reset();
      system.reset();
    });
    work.reset();
    io_thread.join();
  }


  // The settings are the poll interval and the time limit for a read. The SystemClipboard is made
  // once and kept by later calls, so a second sync meets the text the first one left.
  void make_sync(ClipboardSettings settings = {100ms, 1000ms}) {
    on_io([&] {
      if (!system) system = std::make_shared<SystemClipboard>(io.get_executor());
      sync = std::make_unique<ClipboardSync>(io.get_executor(), system, [this](std::string text) {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(text));
        changed.notify_all();
      }, settings);
    });
  }

  void start() {
    on_io([this] {
      // Set before the coroutine is spawned and before on_io() returns, so wait_stopped() cannot
      // take a watcher just started for one that has ended.
      running = true;
      asio::co_spawn(io, sync->start(), asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr e) {
        std::lock_guard lock(mutex);
        failure = e;
        running = false;
        changed.notify_all();
      }));
    });
  }
  // To be called on the io thread, where the coroutine that listens to the signal runs.
  void cancel() { signal.emit(asio::cancellation_type::terminal); }
  bool wait_stopped(std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return !running; });
  }
  // Returns when the text has been set; an exception from the coroutine comes out here.
  void update(const std::string& text) {
    asio::co_spawn(io, sync->update(text), asio::use_future).get();
  }
  // Returns at once, since the test thread has to play the clipboard manager while the hand-over
  // runs.
  std::future<void> hand_over(std::chrono::milliseconds timeout) {
    return asio::co_spawn(io, system->hand_over(timeout), asio::use_future);
  }
  // The next report, or nothing when none comes in time.
  std::optional<std::string> next_report(std::chrono::milliseconds timeout = 2000ms) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, timeout, [this] { return !reports.empty(); })) return std::nullopt;
    std::string text = std::move(reports.front());
    reports.pop_front();
    return text;
  }

  static inline test::XvfbDisplay* xvfb = nullptr;
  std::unique_ptr<test::X11Desk> client;
  asio::io_context io;
  // Keeps io.run() going while nothing is pending, for example before start() is called.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread io_thread;
  asio::cancellation_signal signal;
  std::shared_ptr<SystemClipboard> system;  // the process's clipboard, which outlives each sync
  std::unique_ptr<ClipboardSync> sync;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> reports;
  std::exception_ptr failure;
  bool running = false;
};

TEST_F(Clipboard, CopiedTextIsReportedOnceWithinHalfASecond) {
  // The text found at the start is not reported, so the first report has to be the copy made after
  // it.
  XclipOwner already(client->display(), "there before the start");
  make_sync(ClipboardSettings{});  // the product's poll interval
  start();
  XclipOwner copied(client->display(), "riječ");
  // The constructor has waited until xclip owns the clipboard, so its start-up time does not
  // count.
  const auto copied_at = std::chrono::steady_clock::now();
  EXPECT_EQ(next_report(), "riječ");
  EXPECT_LT(std::chrono::steady_clock::now() - copied_at, 650ms);
  XclipOwner again(client->display(), "riječ");
  EXPECT_EQ(next_report(3 * POLL_INTERVAL), std::nullopt) << "the same text copied again";
}

TEST_F(Clipboard, UpdateSetsTheClipboardAndIsNotReportedBack) {
  make_sync();
  start();
  const std::string text = "Ćao, svete! šđčćž ŠĐČĆŽ 😀";
  update(text);
  EXPECT_EQ(xclip_output(), text);
  // Silence over about five polls. The foreign copy that follows shows that the watcher is still
  // alive and not merely quiet.
  EXPECT_EQ(next_report(500ms), std::nullopt);
  const std::string copied = "Здраво 😀 ćevapi";
  XclipOwner owner(client->display(), copied);
  EXPECT_EQ(next_report(), copied);
}

TEST_F(Clipboard, MegabyteTextsTravelBothWays) {
  std::string big, other;
  for (int i = 0; big.size() < 1'000'000; ++i) big += "red " + std::to_string(i) + " šž 😀\n";
  for (int i = 0; other.size() < 1'000'000; ++i) other += "linija " + std::to_string(i) + " đ\n";
  make_sync();
  start();
  update(big);
  // Compared inside EXPECT_TRUE so that a failure does not print a megabyte.
  EXPECT_TRUE(xclip_output() == big) << "served text differs";
  XclipOwner owner(client->display(), other);
  const auto report = next_report();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->size(), other.size());
  EXPECT_TRUE(*report == other);
}

TEST_F(Clipboard, TextSentInChunksIsReadWhole) {
  std::string big;
  // One-, two- and four-byte characters are mixed, so a cut after 65536 bytes can fall inside one;
  // the pieces have to be joined as bytes.
  for (int i = 0; big.size() < 1'000'000; ++i) big += "komad " + std::to_string(i) + " ž😀\n";
  make_sync({100ms, 5000ms});
  start();
  ManualOwner owner(*client);
  const auto request = owner.wait_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, XInternAtom(client->display(), "UTF8_STRING", False));
  EXPECT_TRUE(owner.answer_incrementally(*request, big, 65536));
  const auto report = next_report();
  ASSERT_TRUE(report);
  EXPECT_TRUE(*report == big) << report->size() << " bytes read of " << big.size();
}

TEST_F(Clipboard, UpdateDuringAReadIsNotReportedBack) {
  make_sync({100ms, 5000ms});
  start();
  ManualOwner slow(*client);
  const auto request = slow.wait_request();  // a poll's read is now waiting for the owner
  ASSERT_TRUE(request);
  update("from the partner");
  // The owner answers a request made before the update. The text is out of date by then, and
  // reporting it would send the partner something older than what it has just sent.
  slow.answer(*request, "stale text");
  EXPECT_EQ(next_report(500ms), std::nullopt);
  EXPECT_EQ(xclip_output(), "from the partner");
}

TEST_F(Clipboard, ReadingOurOwnTextDoesNotAskTheServer) {
  make_sync({50ms, 60000ms});  // a read of ourselves through the server would hang for a minute
  update("ours");
  start();
  update("ours again");
  EXPECT_EQ(next_report(300ms), std::nullopt);
  on_io([this] { sync->stop(); });
  // A poll stuck in a read through the server would hold the watcher far beyond this wait of three
  // seconds.
  EXPECT_TRUE(wait_stopped());
}

TEST_F(Clipboard, EmptyReadsAreReportedAsTheEmptyString) {
  // Reads give up after 300 ms, well within the two seconds that next_report() waits.
  make_sync({100ms, 300ms});
  start();
  auto owner = std::make_unique<XclipOwner>(client->display(), "tekst");
  EXPECT_EQ(next_report(), "tekst");
  {
    ManualOwner silent(*client);  // never answers: the read gives up and reads empty
    EXPECT_EQ(next_report(), "");
    // Takes the clipboard while the silent owner still exists, so there is no moment without an
    // owner in between.
    owner = std::make_unique<XclipOwner>(client->display(), "tekst");
  }
  EXPECT_EQ(next_report(), "tekst") << "the same text again after a failed read";
  {
    ManualOwner no_text(*client);  // offers no text: both text targets are refused
    // Two requests come, first for UTF8_STRING and then for STRING; the read is empty once both
    // are refused.
    for (int i = 0; i < 2; ++i) {
      const auto request = no_text.wait_request();
      ASSERT_TRUE(request);
      no_text.answer(*request, std::nullopt);
    }
    EXPECT_EQ(next_report(), "");
    owner = std::make_unique<XclipOwner>(client->display(), "tekst");
  }
  EXPECT_EQ(next_report(), "tekst");
  owner->stop();  // the clipboard has no owner any more
  EXPECT_EQ(next_report(), "");
}

TEST_F(Clipboard, LatestTextWithinOneIntervalWins) {
  make_sync({400ms, 1000ms});
  start();
  std::this_thread::sleep_for(50ms);  // let the start read pass; the poll then waits 400 ms
  XclipOwner first(client->display(), "prvi");
  // Both copies fall into the same wait of 400 ms, so the poll after it finds just the second.
  XclipOwner second(client->display(), "drugi");
  EXPECT_EQ(next_report(), "drugi");
  // Longer than one interval, so that a late report of the first text would be caught.
  EXPECT_EQ(next_report(600ms), std::nullopt);
}

TEST_F(Clipboard, CancelEndsAtOnceAndARestartTakesTheCurrentText) {
  make_sync();
  start();
  on_io([this] { cancel(); });
  // Cancelling breaks off the wait between polls, unlike stop(), which takes effect at the next
  // poll.
  EXPECT_TRUE(wait_stopped(100ms));
  EXPECT_FALSE(failure);
  // Copied while nobody watches, this text becomes the restarted watcher's starting point and is
  // not reported.
  XclipOwner owner(client->display(), "copied while stopped");
  start();
  EXPECT_EQ(next_report(400ms), std::nullopt);
  XclipOwner later(client->display(), "after the restart");
  EXPECT_EQ(next_report(), "after the restart");
}

TEST_F(Clipboard, StopEndsAfterTheNextPoll) {
  make_sync({100ms, 1000ms});
  start();
  on_io([this] { sync->stop(); });
  // The flag is looked at after a wait of 100 ms, so a second is ample.
  EXPECT_TRUE(wait_stopped(1000ms));
  EXPECT_FALSE(failure);
}

TEST_F(Clipboard, ThePartnersTextOutlivesItsSessionUntilAnotherProgramCopies) {
  make_sync();
  start();
  update("ostaje posle sesije 😀");
  // Both steps run in one handler, so no other work of the io thread comes between the cancel and
  // the end of the sync.
  on_io([this] {
    cancel();
    sync.reset();  // the session ends; the process's clipboard stays
  });
  EXPECT_TRUE(wait_stopped());
  EXPECT_EQ(xclip_output(), "ostaje posle sesije 😀");
  make_sync();  // the next session's watcher takes the text as its start
  start();
  EXPECT_EQ(next_report(400ms), std::nullopt) << "an earlier partner's text is not sent to the next";
  XclipOwner other(client->display(), "novo");
  EXPECT_EQ(next_report(), "novo");
  EXPECT_EQ(xclip_output(), "novo");
}

// How an owner answers and what is read: data of type STRING is Latin-1, whether STRING was asked
// for or an old-style owner gave it to a request for UTF8_STRING.
struct AnswerCase {
  const char* name;
  bool refuses_utf8;        // refuses UTF8_STRING, so that STRING is asked for next
  const char* answer_type;  // the type of the data it answers with
  std::string data;
  bool in_chunks;           // INCR
  std::string expected;
};

class ClipboardAnswers : public Clipboard, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ClipboardAnswers, AreReadInTheirTypesEncoding) {
  const AnswerCase& c = GetParam();
  make_sync({100ms, 5000ms});
  start();
  ManualOwner owner(*client);
  // Not const, because a refusal is followed by a second request, which the answer below must use.
  auto request = owner.wait_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, XInternAtom(client->display(), "UTF8_STRING", False));
  if (c.refuses_utf8) {
    owner.answer(*request, std::nullopt);
    request = owner.wait_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, XA_STRING);
  }
  // This is the type put on the data, which may differ from the target asked for; it decides how
  // the bytes are decoded.
  const Atom type = XInternAtom(client->display(), c.answer_type, False);
  if (c.in_chunks) {
    EXPECT_TRUE(owner.answer_incrementally(*request, c.data, 4096, type));
  } else {
    owner.answer(*request, c.data, type);
  }
  const auto report = next_report(5000ms);  // a loaded machine: the whole suite runs at once
  ASSERT_TRUE(report);
  // A failure prints the first 40 bytes, not the whole text.
  EXPECT_TRUE(*report == c.expected) << report->substr(0, 40);
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// In Latin-1 é is the single byte e9 and ½ the byte bd; UTF-8 needs two bytes for each. The text
// in chunks thus grows from 100000 bytes to 120000. The case names become part of the test names,
// so they hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipboardAnswers,
    ::testing::Values(AnswerCase{"utf8", false, "UTF8_STRING", "café", false, "café"},
                      AnswerCase{"string_for_utf8", false, "STRING", "caf\xe9", false, "café"},
                      AnswerCase{"string_after_refusal", true, "STRING", "caf\xe9 \xbd", false, "café ½"},
                      AnswerCase{"string_in_chunks", false, "STRING", repeated("caf\xe9 ", 20'000), true,
                                 repeated("café ", 20'000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clipboard, AtExitOurTextGoesToTheClipboardManager) {
  make_sync();
  // No watcher is started: setting and serving a text works without one.
  update("za kasnije 😀");
  test::TestClipboardManager manager(*client);
  auto handed = hand_over(10s);
  const auto request = manager.wait_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->selection, manager.atom("CLIPBOARD_MANAGER"));
  // Converting CLIPBOARD_MANAGER to SAVE_TARGETS is how a program asks the manager to keep its
  // data after it exits; the list checked next names the formats to save.
  EXPECT_EQ(request->target, manager.atom("SAVE_TARGETS"));
  EXPECT_EQ(manager.targets_to_save(*request), (std::vector<Atom>{manager.atom("UTF8_STRING"), XA_STRING}));
  EXPECT_EQ(manager.copy_clipboard(), "za kasnije 😀") << "our text is served while the manager copies it";
  // Capture starts before the answer, so that a message written when the wait ends is not missed.
  test::StderrCapture log;
  manager.answer(*request, true);
  ASSERT_EQ(handed.wait_for(5s), std::future_status::ready) << "the answer ends the wait, not the timeout";
  handed.get();
  EXPECT_EQ(log.finish(), "");
}

// Whatever the desktop does, the hand-over ends, and says so when the text was not taken.
TEST_F(Clipboard, HandOverEndsWithoutAManagerOrItsAnswer) {
  make_sync();
  update("tekst");
  {
    test::StderrCapture log;
    // The limit is far above the five seconds waited below, so finishing in time shows that the
    // timeout was not what ended it.
    auto handed = hand_over(60s);
    EXPECT_EQ(handed.wait_for(5s), std::future_status::ready) << "no manager runs: nothing to wait for";
    EXPECT_EQ(log.finish(), "");
  }
  // From here on a manager runs, and the cases differ in what it does with the request.
  test::TestClipboardManager manager(*client);
  {
    test::StderrCapture log;
    auto handed = hand_over(300ms);
    ASSERT_TRUE(manager.wait_request());  // and never answers
    EXPECT_EQ(handed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(log.count("Clipboard manager did not take the clipboard text within 300 ms"), 1u) << log.text();
  }
  {
    test::StderrCapture log;
    auto handed = hand_over(10s);
    const auto request = manager.wait_request();
    ASSERT_TRUE(request);
    // A refusal ends the wait early and is logged in other words than a timeout.
    manager.answer(*request, false);
    EXPECT_EQ(handed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(log.count("Clipboard manager refused the clipboard text"), 1u) << log.text();
  }
  // Another program now owns the clipboard, so there is nothing of ours to save.
  XclipOwner other(client->display(), "tuđe");
  {
    auto handed = hand_over(10s);
    EXPECT_EQ(handed.wait_for(5s), std::future_status::ready);
    // Checked after the hand-over has ended, so a request could no longer be on its way from it.
    EXPECT_FALSE(manager.wait_request(300ms)) << "a text we no longer hold is not handed over";
  }
}

}  // namespace
}  // namespace zuva
