// The program's one look: a dark ttk theme in the welcome screen's colours, and the colours of the
// status line, each readable on the panel. GUI thread only.
#pragma once

namespace zuva {

class Tk;

inline constexpr const char* THEME_NAME = "zuva";
inline constexpr const char* PANEL_BACKGROUND = "#1a1a2e";  // also the welcome screen's
inline constexpr const char* PANEL_TEXT = "#e4e4ee";
inline constexpr const char* ACCENT = "#4ecdc4";

// The status line's colours: the hues of green, orange, grey and red, light enough for a
// contrast of at least 4.5:1 against the panel.
inline constexpr const char* STATUS_GOOD = "#40d040";
inline constexpr const char* STATUS_WAITING = "#ffa500";
inline constexpr const char* STATUS_NEUTRAL = "#a6a6a6";
inline constexpr const char* STATUS_BAD = "#ff5c5c";

// Style of a read-only entry that looks like a label but lets its text be selected.
inline constexpr const char* SELECTABLE_TEXT_STYLE = "Selectable.TEntry";
// A dialog's frame: outlined, so that it stands out from the panel it may lie on.
inline constexpr const char* DIALOG_FRAME_STYLE = "Dialog.TFrame";
// Styles of the host's bar: the frame and its text.
inline constexpr const char* BAR_FRAME_STYLE = "Bar.TFrame";
inline constexpr const char* BAR_TEXT_STYLE = "Bar.TLabel";

// Styles of the viewer's toolbar: its frame and text, its buttons, and the buttons that stay
// pressed while what they choose is in use (the view, full screen, the current monitor).
inline constexpr const char* TOOL_FRAME_STYLE = "Tool.TFrame";
inline constexpr const char* TOOL_TEXT_STYLE = "Tool.TLabel";
inline constexpr const char* TOOL_BUTTON_STYLE = "Tool.TButton";
inline constexpr const char* TOOL_TOGGLE_STYLE = "Tool.Toolbutton";

// Creates the theme in this interpreter on the first call and makes it the one in use.
void use_theme(Tk& tk);

}  // namespace zuva
