/*
 * Formats log records and writes them to stderr. The three variadic functions each wrap their
 * arguments in a va_list for write_record, which drops records below the shared atomic threshold,
 * then builds the complete line in memory before writing.
 */
#include "shared/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include <unistd.h>

namespace zuva {
namespace {

std::atomic<LogLevel> threshold{LogLevel::info};

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  return "INFO";
}

void write_record(LogLevel level, const char* format, va_list args) {
  // Relies on the enumerators rising in severity: with the threshold at warning, info is dropped.
  if (level < threshold.load(std::memory_order_relaxed)) return;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);

  char stamp[64];
  const std::size_t stamp_len = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char head[96];
  std::snprintf(head, sizeof head, "%.*s,%03d [%s] ", static_cast<int>(stamp_len), stamp,
                static_cast<int>(millis), level_name(level));

  va_list copy;
  // vsnprintf uses up the list it is given, so the length is measured on a copy and args stays
  // fresh for the real formatting.
  va_copy(copy, args);
  const int body_len = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(head);
  const std::size_t head_len = line.size();
  // The extra byte takes the NUL from vsnprintf and is then overwritten by the newline. A failed
  // measurement counts as an empty body.
  line.resize(head_len + static_cast<std::size_t>(body_len > 0 ? body_len : 0) + 1);
  std::vsnprintf(line.data() + head_len, line.size() - head_len, format, args);
  line.back() = '\n';
  // One write(2) per record keeps lines from the two threads whole.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    // A partial write continues with the remaining bytes, while an error abandons the rest of the
    // record.
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void set_log_threshold(LogLevel level) { threshold.store(level); }

void log_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_record(LogLevel::info, format, args);
  va_end(args);
}

void log_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_record(LogLevel::warning, format, args);
  va_end(args);
}

void log_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_record(LogLevel::error, format, args);
  va_end(args);
}

}  // namespace zuva
