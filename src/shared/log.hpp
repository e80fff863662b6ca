// Process-wide logging to stderr: "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message".
// Safe from any thread; each record is written whole with one call.
#pragma once

namespace zuva {

enum class LogLevel { info, warning, error };

// Records below the threshold are dropped; INFO by default.
void set_log_threshold(LogLevel level);

void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zuva
