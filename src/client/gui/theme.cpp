/*
 * Defines the program's ttk theme on top of "clam" and makes it the current one. use_theme() asks
 * the interpreter whether the theme exists, so the styles are set up once and later calls only
 * select it. Each style gets its resting look from configure() and its exceptions for widget
 * states from map().
 */
#include "client/gui/theme.hpp"

#include "client/gui/tk.hpp"

namespace zuva {
namespace {

constexpr const char* FIELD = "#252542";
constexpr const char* BORDER = "#3a3a5c";
constexpr const char* DIM = "#8a8aa0";  // disabled text
constexpr const char* DIM_FIELD = "#202036";
constexpr const char* ACCENT_LIGHT = "#7fe0d9";
constexpr const char* ACCENT_DARK = "#3aa89f";
constexpr const char* BAR = "#0f0f1c";
constexpr const char* TOOL_OUTLINE = "#5a5a80";  // the viewer toolbar's buttons stand out from the bar

// Builds the command as separate words, one per vector element, so a value that is itself a list,
// such as a padding, remains one argument.
void configure(Tk& tk, const char* style, std::initializer_list<TclWord> options) {
  std::vector<std::string> words{"ttk::style", "configure", style};
  for (const auto& option : options) words.push_back(option.text());
  tk.call(words);
}

// States and values alternate and are packed into a single list argument. Ttk takes the first
// state that matches, so their order is a priority.
void map(Tk& tk, const char* style, const char* option, std::initializer_list<TclWord> states_and_values) {
  tk.call({"ttk::style", "map", style, option, Tk::list(states_and_values)});
}

void create_theme(Tk& tk) {
  tk.call({"ttk::style", "theme", "create", THEME_NAME, "-parent", "clam"});
  // Must come before the styling below: ttk::style configure and map change the current theme.
  tk.call({"ttk::style", "theme", "use", THEME_NAME});
  // "." is the root style: what is set here holds for every style that does not set its own value.
  configure(tk, ".",
            {"-background", PANEL_BACKGROUND, "-foreground", PANEL_TEXT, "-bordercolor", BORDER, "-darkcolor",
             PANEL_BACKGROUND, "-lightcolor", PANEL_BACKGROUND, "-troughcolor", FIELD, "-fieldbackground", FIELD,
             "-selectbackground", ACCENT, "-selectforeground", PANEL_BACKGROUND, "-insertcolor", PANEL_TEXT,
             "-focuscolor", PANEL_TEXT});
  map(tk, ".", "-foreground", {"disabled", DIM});
  map(tk, ".", "-background", {"disabled", PANEL_BACKGROUND});

  configure(tk, "TButton",
            {"-background", ACCENT, "-foreground", PANEL_BACKGROUND, "-bordercolor", ACCENT, "-lightcolor", ACCENT,
             "-darkcolor", ACCENT, "-padding", Tk::list({12, 5})});
  // Disabled comes first so that it wins over the rest, and pressed comes before active because a
  // button being pressed normally has the pointer over it too.
  map(tk, "TButton", "-background", {"disabled", BORDER, "pressed", ACCENT_DARK, "active", ACCENT_LIGHT});
  // Clam draws the bevel in the light and dark colours. They follow the background through each
  // state, which keeps the button flat.
  map(tk, "TButton", "-lightcolor", {"disabled", BORDER, "pressed", ACCENT_DARK, "active", ACCENT_LIGHT});
  map(tk, "TButton", "-darkcolor", {"disabled", BORDER, "pressed", ACCENT_DARK, "active", ACCENT_LIGHT});
  // The border alone shows the keyboard focus, as the fill already stands for the pointer states.
  map(tk, "TButton", "-bordercolor", {"disabled", BORDER, "focus", PANEL_TEXT});
  map(tk, "TButton", "-foreground", {"disabled", DIM});

  configure(tk, "TEntry", {"-padding", 4});
  map(tk, "TEntry", "-fieldbackground", {"disabled", DIM_FIELD, "readonly", DIM_FIELD});
  map(tk, "TEntry", "-bordercolor", {"focus", ACCENT});

  configure(tk, "TLabelframe", {"-bordercolor", BORDER, "-relief", "solid", "-borderwidth", 1});
  configure(tk, "TLabelframe.Label", {"-foreground", ACCENT});

  // A field in the panel's own colours with no padding, so that it looks like a label.
  configure(tk, SELECTABLE_TEXT_STYLE,
            {"-fieldbackground", PANEL_BACKGROUND, "-bordercolor", PANEL_BACKGROUND, "-lightcolor",
             PANEL_BACKGROUND, "-darkcolor", PANEL_BACKGROUND, "-padding", 0});
  // Mapped values win over configured ones, so the readonly and focus states are set here as well;
  // otherwise a value mapped by a parent style could show through.
  map(tk, SELECTABLE_TEXT_STYLE, "-fieldbackground", {"readonly", PANEL_BACKGROUND});
  map(tk, SELECTABLE_TEXT_STYLE, "-bordercolor", {"focus", PANEL_BACKGROUND});
  map(tk, SELECTABLE_TEXT_STYLE, "-foreground", {"readonly", PANEL_TEXT});

  configure(tk, BAR_FRAME_STYLE, {"-background", BAR, "-relief", "solid", "-borderwidth", 1, "-bordercolor", ACCENT});
  configure(tk, DIALOG_FRAME_STYLE, {"-relief", "solid", "-borderwidth", 1, "-bordercolor", ACCENT});
  // Tk's own message boxes (class Dialog) get the same outline as the program's dialogs.
  for (const char* colour_option : {"*Dialog.highlightBackground", "*Dialog.highlightColor"}) {
    // Widgets read the option database when they are created, so this reaches the boxes opened
    // afterwards.
    tk.call({"option", "add", colour_option, ACCENT});
  }
  tk.call({"option", "add", "*Dialog.highlightThickness", 1});

  configure(tk, BAR_TEXT_STYLE, {"-background", BAR, "-foreground", PANEL_TEXT});

  configure(tk, TOOL_FRAME_STYLE, {"-background", BAR});
  configure(tk, TOOL_TEXT_STYLE, {"-background", BAR, "-foreground", PANEL_TEXT});
  // Plain buttons look unpressed: only what is in use is drawn in the accent colour.
  configure(tk, TOOL_BUTTON_STYLE,
            {"-background", BAR, "-foreground", PANEL_TEXT, "-bordercolor", TOOL_OUTLINE, "-lightcolor", BAR,
             "-darkcolor", BAR, "-relief", "solid", "-borderwidth", 1, "-padding", Tk::list({8, 1})});
  // Pressed is listed ahead of active, as for TButton, so a click shows while the pointer is on
  // the button.
  map(tk, TOOL_BUTTON_STYLE, "-background", {"pressed", ACCENT_DARK, "active", BORDER});
  map(tk, TOOL_BUTTON_STYLE, "-lightcolor", {"pressed", ACCENT_DARK, "active", BORDER});
  map(tk, TOOL_BUTTON_STYLE, "-darkcolor", {"pressed", ACCENT_DARK, "active", BORDER});
  // Same resting look as the tool button, with the label centred.
  configure(tk, TOOL_TOGGLE_STYLE,
            {"-background", BAR, "-foreground", PANEL_TEXT, "-bordercolor", TOOL_OUTLINE, "-lightcolor", BAR,
             "-darkcolor", BAR, "-relief", "solid", "-borderwidth", 1, "-padding", Tk::list({8, 1}), "-anchor", "center"});
  // Selected comes first: a toggle that is on keeps the accent colour while the pointer is over
  // it.
  map(tk, TOOL_TOGGLE_STYLE, "-background", {"selected", ACCENT, "active", BORDER});
  map(tk, TOOL_TOGGLE_STYLE, "-lightcolor", {"selected", ACCENT, "active", BORDER});
  map(tk, TOOL_TOGGLE_STYLE, "-darkcolor", {"selected", ACCENT, "active", BORDER});
  // On the accent fill the text takes the panel's background colour, as on TButton.
  map(tk, TOOL_TOGGLE_STYLE, "-foreground", {"selected", PANEL_BACKGROUND});
}

}  // namespace

void use_theme(Tk& tk) {
  const std::string names = tk.call({"ttk::style", "theme", "names"});
  // lsearch answers with an index as text, "-1" when nothing matches; -exact turns off its pattern
  // matching.
  if (tk.call({"lsearch", "-exact", names, THEME_NAME}) == "-1") {
    // This also selects the new theme, so nothing more is needed before returning.
    create_theme(tk);
    return;
  }
  tk.call({"ttk::style", "theme", "use", THEME_NAME});
}

}  // namespace zuva
