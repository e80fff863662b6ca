// Process-wide logging to stderr: "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message".
// Safe from any thread; each record is written whole with one call.
#pragma once

namespace zuva {

enum class LogLevel { info, warning, error };

// Records below the threshold are dropped; INFO by default.
void set_log_threshold(LogLevel level);

// The formats are C99's (on Windows too: mingw-w64's libstdc++ takes its own C99 stdio), while
// mingw-w64's GCC reads "printf" as the Microsoft dialect, which lacks %zu.
#ifdef __MINGW32__
#define ZUVA_LOG_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#else
#define ZUVA_LOG_FORMAT __attribute__((format(printf, 1, 2)))
#endif

void log_info(const char* format, ...) ZUVA_LOG_FORMAT;
void log_warning(const char* format, ...) ZUVA_LOG_FORMAT;
void log_error(const char* format, ...) ZUVA_LOG_FORMAT;

}  // namespace zuva
