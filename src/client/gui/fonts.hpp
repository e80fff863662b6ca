// Font choice with fallbacks: the interface's fonts "Segoe UI" and "Consolas" are often missing
// outside their home platform, so each has a free substitute. GUI thread only.
#pragma once

#include <string>

#include "client/gui/tk.hpp"

namespace zuva {

inline constexpr const char* UI_FONT = "Segoe UI";
inline constexpr const char* MONOSPACE_FONT = "Consolas";

// `family` if Tk knows it, otherwise its substitute ("DejaVu Sans" for "Segoe UI", "DejaVu Sans
// Mono" for "Consolas"); other families are returned as they are.
std::string font_family(Tk& tk, const std::string& family);

// A Tk font description (a proper list) for `family` or its substitute.
std::string font(Tk& tk, const std::string& family, int size, bool bold = false);

// `preferred` if Tk knows that family (case ignored), otherwise `fallback`.
std::string available_family(Tk& tk, const std::string& preferred, const std::string& fallback);

}  // namespace zuva
