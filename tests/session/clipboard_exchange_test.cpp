// Two clipboard exchanges on one (Xvfb) display stand for the two sides of a session: what one
// writes for its partner, the other reports as a local change. The test thread is the network thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "network/network_test_support.hpp"
#include "client/clipboard/system_clipboard.hpp"
#include "session/clipboard_exchange.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;

class ClipboardExchangeTest : public ::testing::Test {
 protected:
  test::ClientLoop loop;
  std::vector<std::string> changes_a, changes_b;
  const ClipboardSettings quick{20ms, 1000ms};
  // Each side's clipboard, as its process holds it.
  std::shared_ptr<SystemClipboard> clipboard_a = std::make_shared<SystemClipboard>(loop.executor());
  std::shared_ptr<SystemClipboard> clipboard_b = std::make_shared<SystemClipboard>(loop.executor());
  std::unique_ptr<ClipboardExchange> a = std::make_unique<ClipboardExchange>(
      loop.executor(), clipboard_a, [this](std::string text) { changes_a.push_back(std::move(text)); }, quick);
  std::unique_ptr<ClipboardExchange> b = std::make_unique<ClipboardExchange>(
      loop.executor(), clipboard_b, [this](std::string text) { changes_b.push_back(std::move(text)); }, quick);

  void write(ClipboardExchange& side, const std::string& text) { ASSERT_EQ(loop.run(side.update(text)), nullptr); }
};

TEST_F(ClipboardExchangeTest, ThePartnersTextIsWrittenAndNotReportedBack) {
  a->restart();
  b->restart();
  write(*a, "od partnera \xF0\x9F\x98\x80");
  ASSERT_TRUE(loop.run_until([&] { return !changes_b.empty(); }));
  EXPECT_EQ(changes_b, std::vector<std::string>{"od partnera \xF0\x9F\x98\x80"});
  loop.run_for(200ms);  // ten polls of the writer
  EXPECT_TRUE(changes_a.empty());
}

TEST_F(ClipboardExchangeTest, ARestartTakesTheClipboardAsItsStartingText) {
  write(*a, "before");
  b->restart();
  loop.run_for(100ms);
  b->restart();  // as a resumed host does
  loop.run_for(100ms);
  EXPECT_TRUE(changes_b.empty());
  write(*a, "after");
  ASSERT_TRUE(loop.run_until([&] { return !changes_b.empty(); }));
  EXPECT_EQ(changes_b, std::vector<std::string>{"after"}) << "one watcher, one report";
}

TEST_F(ClipboardExchangeTest, DestroyingEndsTheWatcher) {
  b->restart();
  loop.run_for(50ms);
  b.reset();
  write(*a, "nobody listens");
  loop.run_for(200ms);
  EXPECT_TRUE(changes_b.empty());
}

}  // namespace
}  // namespace zuva
