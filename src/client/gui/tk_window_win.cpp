/*
 * Finds the Windows handle behind a Tk widget path; an unknown path or a window not yet created
 * gives null.
 */
#include "client/gui/tk_window_win.hpp"

#include <tk.h>
#include <tkPlatDecls.h>

namespace zuva {

HWND widget_window(Tk& tk, const std::string& widget) {
  Tk_Window window = Tk_NameToWindow(tk.interp(), widget.c_str(), Tk_MainWindow(tk.interp()));
  if (window == nullptr || Tk_WindowId(window) == None) return nullptr;
  return Tk_GetHWND(Tk_WindowId(window));
}

}  // namespace zuva
