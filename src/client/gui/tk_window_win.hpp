// The Windows windows behind Tk's widgets. Windows only; GUI thread only.
#pragma once

#include <windows.h>

#include <string>

#include "client/gui/tk.hpp"

namespace zuva {

// The system window of the widget (a Tk path), or nothing while Tk has not made it.
HWND widget_window(Tk& tk, const std::string& widget);

}  // namespace zuva
