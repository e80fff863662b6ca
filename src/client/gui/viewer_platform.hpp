// The parts of the viewer window that differ between platforms: wheel events, maximising, full
// screen, the room a window manager leaves, the meaning of Tk's modifier state and grabbing the
// keyboard. GUI thread only.
#pragma once

#include <string>

#include "client/gui/key_translation.hpp"
#include "client/gui/viewer_keyboard.hpp"
#include "shared/screen_rect.hpp"
#include "client/gui/tk.hpp"
#include "client/gui/viewer_geometry.hpp"

namespace zuva {

// Binds the platform's wheel events that Tk does not deliver as <MouseWheel> on `widget` to the
// script `command x y delta`, with a delta of 120 per notch (positive away from the user).
void bind_wheel_buttons(Tk& tk, const std::string& widget, const std::string& command);

// Gives the top-level window the fit's size and place, or maximises it; a maximised window always
// ends up with the screen's size.
void apply_window_fit(Tk& tk, const std::string& window, const WindowFit& fit);

// What a top-level window has of the screen: the primary monitor, less what a window manager's
// panels take of it (its work area), and the room its frame takes around the window; the whole
// primary monitor and no frame without a window manager.
struct WindowRoom {
  ScreenRect work;
  int frame_width = 0;   // left and right together
  int frame_height = 0;  // title bar and bottom edge
};
WindowRoom window_room(Tk& tk, const std::string& window);

// Shows the window over the whole of its monitor without a frame, or (off) gives it back to the
// window manager's own size and place; without a window manager the caller sizes it again when off.
void set_full_screen(Tk& tk, const std::string& window, bool on);

// The modifiers in a Tk key event's state (%s).
KeyModifiers key_modifiers(int tk_state);

// A Tk key press or release as the keyboard expects it, where the platform's Tk reports it
// otherwise: Tk on Windows gives a character key it has no symbol for ("??") no release, and passes
// its character through the keyboard layout's ANSI code page (a letter outside it turns into a
// look-alike, đ into d) while its keysym number is the character's code point.
TkKeyEvent platform_key_event(TkKeyEvent event, bool press);

// Takes every key of the local keyboard for the widget (a mapped one), so that the local desktop
// keeps none for itself (Alt+Tab, Alt+F4, the Super key); false when the grab is refused.
bool grab_keyboard(Tk& tk, const std::string& widget);
// Gives the keyboard back to the local desktop.
void release_keyboard(Tk& tk, const std::string& widget);

}  // namespace zuva
