/*
 * Checks the text the logger sends to stderr: the shape of a line, the wholeness of lines from
 * concurrent writers, and the threshold. Each test starts a StderrCapture before it logs and reads
 * the text from finish() once the logging is over. The threshold outlives a single test, so the
 * test that raises it sets it back to info.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/log.hpp"
#include "support/stderr_capture.hpp"

namespace zuva {
namespace {

using test::StderrCapture;

TEST(Log, WritesOneFormattedLinePerRecord) {
  StderrCapture capture;
  log_info("Assigned ID: %s", "123456789");
  log_warning("Connection attempt %d failed: %s", 2, "refused");
  log_error("Capture loop error: %s", "boom");
  const std::string text = capture.finish();

  // regex_match has to cover the whole line, so text before the date fails the test as well as a
  // bad level.
  const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|WARNING|ERROR)\] (.*))");
  std::istringstream lines(text);
  std::vector<std::string> levels, messages;
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    levels.push_back(m[1]);
    messages.push_back(m[2]);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"INFO", "WARNING", "ERROR"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"Assigned ID: 123456789", "Connection attempt 2 failed: refused",
                                                "Capture loop error: boom"}));
}

TEST(Log, LinesFromTwoThreadsStayWhole) {
  StderrCapture capture;
  const std::string long_text(3000, 'x');
  auto writer = [&](char tag) {
    for (int i = 0; i < 200; ++i) log_info("%c%s%c", tag, long_text.c_str(), tag);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::istringstream lines(capture.finish());
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    // The first "] " ends the level, so what follows is the message: a tag, 3000 x's and the same
    // tag. Interleaved output would change the length of 3002 or pair an a with a b.
    const auto body = l.substr(l.find("] ") + 2);
    ASSERT_EQ(body.size(), long_text.size() + 2);
    ASSERT_EQ(body.front(), body.back());
  }
  EXPECT_EQ(count, 400);
}

TEST(Log, ThresholdDropsLowerLevels) {
  StderrCapture capture;
  set_log_threshold(LogLevel::warning);
  log_info("hidden");
  log_warning("shown");
  set_log_threshold(LogLevel::info);
  const auto text = capture.finish();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("[WARNING] shown"), std::string::npos);
}

}  // namespace
}  // namespace zuva
