/*
 * Drives a real MainWindow on a test display and checks it through Tk itself: widget options,
 * packing order, images, selections and key presses. A test opens the window, which starts on the
 * welcome screen, pumps events until the main panel replaces it, then calls the window's setters
 * or its buttons and reads the widgets back. Connect and disconnect requests land in the fixture's
 * own fields. Resource files must be written before the window opens. An error box keeps
 * show_error() from returning until it is closed, so tests answer it from inside the event loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tk.h>

#include "client/gui/fonts.hpp"
#include "client/gui/main_window.hpp"
#include "client/gui/theme.hpp"
#include "gui_test_support.hpp"
#include "shared/base_dir.hpp"
#include "support/process.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;
using test::pump_for;
using test::pump_until;
using test::widget_exists;

// The tests find widgets by these Tk paths, so they have to change together with the paths
// MainWindow builds. A child's path starts with its parent's.
const std::string WELCOME = ".welcome";
const std::string WELCOME_LOGO = ".welcome.logo";
const std::string WELCOME_TITLE = ".welcome.title";
const std::string SUBTITLE = ".welcome.subtitle";
const std::string DOTS = ".welcome.dots";
const std::string PANEL = ".panel";
const std::string HEADER = ".panel.header";
const std::string HEADER_LOGO = ".panel.header.logo";
const std::string PANEL_TITLE = ".panel.header.title";
const std::string ID_BOX = ".panel.id_box";
const std::string ID_LINE = ".panel.id_box.id";
const std::string COPY = ".panel.id_box.copy";
const std::string CONNECT_BOX = ".panel.connect_box";
const std::string TARGET = ".panel.connect_box.target";
const std::string BUTTONS = ".panel.connect_box.buttons";
const std::string CONNECT = ".panel.connect_box.buttons.connect";
const std::string DISCONNECT = ".panel.connect_box.buttons.disconnect";
const std::string STATUS_ROW = ".panel.status_row";
const std::string STATUS = ".panel.status_row.status";
// The window Tk's own script makes for a message box whose parent is ".".
const std::string MESSAGE_BOX = ".__tk__messagebox";

// Both animation steps last 10 ms, so the six steps of the welcome screen take about 60 ms instead
// of three seconds.
const MainWindowSettings FAST{10ms, 10ms};

// Texts that would do harm if they were ever evaluated as script.
const std::vector<std::string> HOSTILE_TEXTS = {"[exit 1]", "\"; destroy .", "$tcl_version {", "Veza: šđčćž ŠĐČĆŽ 😀"};

// The window is not made in a SetUp, because some tests first have to place a logo or an icon, or
// set up the monitors. They call open() or open_panel() when that is done.
class MainWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The window goes first, while the fields its callbacks write to still exist. The files lie at
    // a path the tests share, so one left behind would give the next test a logo; removing a file
    // that is not there is no error.
    window.reset();
    std::filesystem::remove(resource_path("logo.png"));
    std::filesystem::remove(resource_path("icon.ico"));
  }

  void open(MainWindowSettings settings = FAST) {
    window = std::make_unique<MainWindow>([this](std::string id) { connects.push_back(std::move(id)); },
                                          [this] { ++disconnects; }, settings);
  }
  void open_panel() {
    open();
    wait_for_panel();
  }
  // The status label sits in the last row of the panel, so its presence stands for the whole
  // panel. A failed ASSERT leaves this helper alone; the calling test goes on.
  void wait_for_panel() { ASSERT_TRUE(pump_until([&] { return widget_exists(tk(), STATUS); })); }

  Tk& tk() { return window->tk(); }
  std::string get(const std::string& path, const std::string& option) { return tk().call({path, "cget", option}); }
  std::string pack_option(const std::string& path, const std::string& option) {
    // `pack info` answers with a list of option and value pairs, which Tcl can read as a dict.
    return tk().call({"dict", "get", tk().call({"pack", "info", path}), option});
  }
  std::string id_line_text() { return tk().call({ID_LINE, "get"}); }
  std::string ui_font(int size, bool bold = false) { return font(tk(), UI_FONT, size, bold); }
  std::string mono_font(int size, bool bold = false) { return font(tk(), MONOSPACE_FONT, size, bold); }

  void write_logo() {
    // A 64x64 gradient is enough, as the window scales the logo to its own sizes. Call this before
    // open(), since the welcome logo is there as soon as open() returns.
    const auto result = test::run_command({"convert", "-size", "64x64", "radial-gradient:#4ecdc4-#1a1a2e",
                                           resource_path("logo.png").string()});
    ASSERT_EQ(result.exit_code, 0);
  }
  void enter_target(const std::string& text) {
    tk().call({TARGET, "delete", 0, "end"});
    tk().call({TARGET, "insert", 0, text});
  }
  void press_return_in_target() {
    // Tk delivers key events to the window that has the focus. The first update lets the window
    // appear and pending changes settle, the forced focus works even when another program has it,
    // and the last update lets the key's effects run before the caller looks.
    tk().call({"update"});
    tk().call({"focus", "-force", TARGET});
    tk().call({"update"});
    tk().call({"event", "generate", TARGET, "<KeyPress-Return>"});
    tk().call({"update"});
  }

  std::unique_ptr<MainWindow> window;
  std::vector<std::string> connects;
  int disconnects = 0;
};

struct PrimaryCase {
  const char* name;
  bool primary_right;
  std::string geometry;
};

class TwoMonitorMainWindowTest : public MainWindowTest, public ::testing::WithParamInterface<PrimaryCase> {};

TEST_P(TwoMonitorMainWindowTest, IsCentredOnThePrimaryMonitorAndSoIsItsErrorBox) {
  // The monitor layout has to stand before open(), because the window picks its place when it is
  // made.
  test::TwoMonitorDisplay screen(GetParam().primary_right);
  open();
  tk().call({"update"});
  // With the primary monitor on the left x is (1920 - 500) / 2 = 710. On the right the monitor
  // starts at 1920, which gives 2630.
  EXPECT_EQ(tk().call({"wm", "geometry", "."}), GetParam().geometry);
  wait_for_panel();
  // The start value -1 lies left of both monitors, so a box that never opened fails the first
  // comparison below.
  int box_left = -1, box_right = -1;
  // show_error() returns after the box is gone, so its place is measured by this callback while it
  // is open. The update settles the box's size and position first.
  test::MessageBoxAnswerer answerer(tk(), [&] {
    tk().call({"update"});
    box_left = std::stoi(tk().call({"winfo", "rootx", MESSAGE_BOX}));
    box_right = box_left + std::stoi(tk().call({"winfo", "width", MESSAGE_BOX}));
  });
  window->show_error("Greška");
  const int monitor_left = GetParam().primary_right ? 1920 : 0;
  EXPECT_GE(box_left, monitor_left);
  EXPECT_LE(box_right, monitor_left + 1920);
}

INSTANTIATE_TEST_SUITE_P(Monitors, TwoMonitorMainWindowTest,
                         ::testing::Values(PrimaryCase{"LeftPrimary", false, "500x500+710+290"},
                                           PrimaryCase{"RightPrimary", true, "500x500+2630+290"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, RootWindowIsTitledSizedAndCentred) {
  open();
  tk().call({"update"});
  EXPECT_EQ(window->root(), ".");
  EXPECT_EQ(tk().call({"wm", "title", "."}), "ZUVA Remote");
  EXPECT_EQ(tk().call({"wm", "minsize", "."}), "500 500");
  // The test screen is 1920x1080: (1920 - 500) / 2 and (1080 - 500) / 2.
  EXPECT_EQ(tk().call({"wm", "geometry", "."}), "500x500+710+290");
}

struct WidgetLook {
  std::string path, widget_class, text, font, foreground, background, pady;
};

TEST_F(MainWindowTest, WelcomeScreenHasItsTextsFontsAndColours) {
  open();
  EXPECT_EQ(tk().call({"winfo", "class", WELCOME}), "Frame");
  EXPECT_EQ(get(WELCOME, "-background"), "#1a1a2e");
  const std::string place = tk().call({"place", "info", WELCOME});
  // The zero offsets and relative sizes of 1 make the welcome frame cover the whole window at
  // whatever size it has.
  for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
           {"-x", "0"}, {"-y", "0"}, {"-relwidth", "1"}, {"-relheight", "1"}}) {
    EXPECT_EQ(tk().call({"dict", "get", place, option}), value) << option;
  }
  const std::vector<WidgetLook> looks = {
      {WELCOME_TITLE, "Label", "ZUVA Remote", ui_font(32, true), "#4ecdc4", "#1a1a2e", "0 10"},
      {SUBTITLE, "Label", "Dobro došli", ui_font(14), "#888888", "#1a1a2e", "0 30"},
      {DOTS, "Label", ".", ui_font(18), "#4ecdc4", "#1a1a2e", "0"},
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(look.path);
    EXPECT_EQ(tk().call({"winfo", "class", look.path}), look.widget_class);
    EXPECT_EQ(get(look.path, "-text"), look.text);
    EXPECT_EQ(get(look.path, "-font"), look.font);
    EXPECT_EQ(get(look.path, "-foreground"), look.foreground);
    EXPECT_EQ(get(look.path, "-background"), look.background);
    EXPECT_EQ(pack_option(look.path, "-pady"), look.pady);
  }
  // The packer lists its widgets in packing order, so an exact match proves the order and also
  // that no logo is among them.
  EXPECT_EQ(tk().call({"pack", "slaves", WELCOME}), WELCOME_TITLE + " " + SUBTITLE + " " + DOTS);
}

TEST_F(MainWindowTest, WithoutLogoTheWelcomeTitleStartsAtTheTopEdge) {
  open();
  tk().call({"update"});
  EXPECT_FALSE(widget_exists(tk(), WELCOME_LOGO));
  // The space above the title belongs to the logo's padding. Without a logo nothing pushes the
  // title down.
  EXPECT_EQ(tk().call({"winfo", "y", WELCOME_TITLE}), "0");
}

TEST_F(MainWindowTest, LogoIsShownOnTheWelcomeScreenAndInTheHeader) {
  write_logo();
  open();
  tk().call({"update"});
  ASSERT_TRUE(widget_exists(tk(), WELCOME_LOGO));
  // The name is kept because the label holding it is destroyed with the welcome screen, and the
  // last check still needs it.
  const std::string welcome_image = get(WELCOME_LOGO, "-image");
  EXPECT_EQ(tk().call({"image", "width", welcome_image}), "120");
  EXPECT_EQ(tk().call({"image", "height", welcome_image}), "120");
  EXPECT_EQ(get(WELCOME_LOGO, "-background"), "#1a1a2e");
  // Two numbers mean 120 pixels above and 20 below. As the logo is packed first, the upper one is
  // also its y position.
  EXPECT_EQ(pack_option(WELCOME_LOGO, "-pady"), "120 20");
  EXPECT_EQ(tk().call({"winfo", "y", WELCOME_LOGO}), "120");
  EXPECT_EQ(tk().call({"lindex", tk().call({"pack", "slaves", WELCOME}), 0}), WELCOME_LOGO);

  wait_for_panel();
  ASSERT_TRUE(widget_exists(tk(), HEADER_LOGO));
  const std::string header_image = get(HEADER_LOGO, "-image");
  EXPECT_EQ(tk().call({"image", "width", header_image}), "40");
  EXPECT_EQ(tk().call({"image", "height", header_image}), "40");
  EXPECT_EQ(get(HEADER_LOGO, "-background"), PANEL_BACKGROUND);
  EXPECT_EQ(pack_option(HEADER_LOGO, "-side"), "left");
  EXPECT_EQ(pack_option(HEADER_LOGO, "-padx"), "0 10");
  EXPECT_EQ(tk().call({"pack", "slaves", HEADER}), HEADER_LOGO + " " + PANEL_TITLE);
  // The welcome logo's photo went with the welcome screen.
  EXPECT_EQ(tk().call({"lsearch", "-exact", tk().call({"image", "names"}), welcome_image}), "-1");
}

TEST_F(MainWindowTest, BrokenLogoIsLeftOut) {
  // The PNG signature is right and the rest is not, so the file gets past a look at its first
  // bytes and fails when it is decoded.
  std::ofstream(resource_path("logo.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n but not really";
  open();
  EXPECT_FALSE(widget_exists(tk(), WELCOME_LOGO));
  EXPECT_EQ(get(WELCOME_TITLE, "-text"), "ZUVA Remote");
  wait_for_panel();
  EXPECT_FALSE(widget_exists(tk(), HEADER_LOGO));
}

TEST_F(MainWindowTest, IconFileBecomesTheWindowIcon) {
  // A one-entry ICO holding a 2x2 32-bit bitmap, all pixels opaque teal.
  std::vector<unsigned char> ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 56, 0, 0, 0, 22, 0, 0, 0};
  // The initialiser gives the first 16 bytes; C++ fills the remaining 24 with zeros.
  const unsigned char header[40] = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 32, 0};
  ico.insert(ico.end(), header, header + 40);
  for (int i = 0; i < 4; ++i) ico.insert(ico.end(), {0xc4, 0xcd, 0x4e, 0xff});
  std::ofstream(resource_path("icon.ico"), std::ios::binary).write(reinterpret_cast<const char*>(ico.data()),
                                                                     static_cast<std::streamsize>(ico.size()));
  open();
  const auto icon = test::net_wm_icon(tk(), ".");
  // The window property holds width, height and then one word per pixel: 2 + 2 * 2 = 6.
  ASSERT_EQ(icon.size(), 2u + 4u);
  EXPECT_EQ(icon[0], 2u);
  EXPECT_EQ(icon[1], 2u);
  // The file's bytes c4 cd 4e ff come back as one word with alpha at the top, followed by red,
  // green and blue.
  EXPECT_EQ(icon[2], 0xff4ecdc4u);
}

// Runs the welcome screen to its end. Returns when the main panel appeared, the texts the dots
// line was given after the first step (which the constructor runs), and the ID line's first
// `id_texts` texts with the time the last one was set.
struct WelcomeRun {
  std::chrono::steady_clock::time_point panel_shown, last_id_text;
  std::vector<std::string> dots, id_line;
};

// Call this straight after open(), before events are pumped, or dot steps go unrecorded.
// `id_texts` must be at least 1, because the first text is read directly and the count less one is
// used below.
WelcomeRun run_welcome(Tk& tk, std::size_t id_texts) {
  WelcomeRun run;
  test::TextRecorder dots_recorder(tk, DOTS);
  EXPECT_TRUE(pump_until([&] { return widget_exists(tk, ID_LINE); }));
  run.panel_shown = std::chrono::steady_clock::now();
  run.dots = dots_recorder.texts();
  // The recorder sees later writes alone, so the text already on the line is fetched here. For
  // five wanted texts it then has to deliver four, which is what the + 1 in the wait accounts for.
  run.id_line.push_back(tk.call({ID_LINE, "get"}));
  test::VariableRecorder id_recorder(tk, tk.call({ID_LINE, "cget", "-textvariable"}));
  EXPECT_TRUE(pump_until([&] { return id_recorder.values().size() + 1 >= id_texts; }));
  run.last_id_text = std::chrono::steady_clock::now();
  // The animation may have run on while the loop was pumping. Taking an exact number keeps the
  // result comparable with a fixed list.
  run.id_line.insert(run.id_line.end(), id_recorder.values().begin(), id_recorder.values().begin() + (id_texts - 1));
  return run;
}

// With the "." set by the constructor the line shows seven texts, which is six steps apart from
// first to last. The cycle has three texts and goes from "..." back to ".".
const std::vector<std::string> WELCOME_DOTS_AFTER_FIRST = {"..", "...", ".", "..", "...", "."};
// This cycle has four texts, one of them without dots. The fifth entry shows it starting over.
const std::vector<std::string> CONNECTING_ANIMATION = {"Povezivanje.", "Povezivanje..", "Povezivanje...",
                                                       "Povezivanje", "Povezivanje."};

TEST_F(MainWindowTest, WelcomeDotsCycleThenTheMainPanelReplacesTheWelcomeScreen) {
  // The clock starts before the window exists, so the time measured cannot be shorter than the
  // steps themselves.
  const auto start = std::chrono::steady_clock::now();
  open(MainWindowSettings{40ms, 40ms});
  EXPECT_EQ(get(DOTS, "-text"), ".");
  const auto run = run_welcome(tk(), CONNECTING_ANIMATION.size());
  EXPECT_EQ(run.dots, WELCOME_DOTS_AFTER_FIRST);
  EXPECT_GE(run.panel_shown - start, 6 * 40ms);
  EXPECT_FALSE(widget_exists(tk(), WELCOME));
  EXPECT_EQ(run.id_line, CONNECTING_ANIMATION);
}

TEST_F(MainWindowTest, ProductTimingsShowThePanelAfterThreeSeconds) {
  const auto start = std::chrono::steady_clock::now();
  open(MainWindowSettings{});
  const auto run = run_welcome(tk(), 2);
  EXPECT_EQ(run.dots, WELCOME_DOTS_AFTER_FIRST);
  // Six steps of the default timing, at 500 ms a step, make the 3000 ms.
  EXPECT_GE(run.panel_shown - start, 3000ms);
  EXPECT_LT(run.panel_shown - start, 6000ms);  // only a loose bound: the machine may be busy
  EXPECT_EQ(run.id_line, std::vector<std::string>(CONNECTING_ANIMATION.begin(), CONNECTING_ANIMATION.begin() + 2));
  EXPECT_GE(run.last_id_text - run.panel_shown, 500ms);
}

TEST_F(MainWindowTest, MainPanelHasItsTextsFontsColoursAndOrder) {
  open_panel();
  EXPECT_EQ(tk().call({"winfo", "class", PANEL}), "TFrame");
  EXPECT_EQ(get(PANEL, "-padding"), "30");
  EXPECT_EQ(pack_option(PANEL, "-fill"), "both");
  EXPECT_EQ(pack_option(PANEL, "-expand"), "1");
  EXPECT_EQ(tk().call({"pack", "slaves", PANEL}), HEADER + " " + ID_BOX + " " + CONNECT_BOX + " " + STATUS_ROW);
  EXPECT_EQ(tk().call({"pack", "slaves", BUTTONS}), CONNECT + " " + DISCONNECT);
  EXPECT_EQ(tk().call({"pack", "slaves", ID_BOX}), ID_LINE + " " + COPY);

  struct Case {
    std::string path, widget_class, option, value;
  };
  // The rows describe the panel before an ID arrives: the copy and disconnect buttons are disabled
  // and the status still shows the waiting text and colour.
  const std::vector<Case> cases = {
      {HEADER, "TFrame", "-fill", "x"},
      {HEADER, "TFrame", "-pady", "0 20"},
      {PANEL_TITLE, "TLabel", "-text", "ZUVA Remote"},
      {PANEL_TITLE, "TLabel", "-font", ui_font(18, true)},
      {PANEL_TITLE, "TLabel", "-side", "left"},
      {ID_BOX, "TLabelframe", "-text", "Vaš ID"},
      {ID_BOX, "TLabelframe", "-padding", "15"},
      {ID_BOX, "TLabelframe", "-fill", "x"},
      {ID_BOX, "TLabelframe", "-pady", "0 20"},
      {ID_LINE, "TEntry", "-font", mono_font(28, true)},
      {ID_LINE, "TEntry", "-justify", "center"},
      {ID_LINE, "TEntry", "-fill", "x"},
      {ID_LINE, "TEntry", "-state", "readonly"},
      {ID_LINE, "TEntry", "-style", SELECTABLE_TEXT_STYLE},
      {COPY, "TButton", "-text", "Kopiraj"},
      {COPY, "TButton", "-state", "disabled"},
      {COPY, "TButton", "-pady", "8 0"},
      {CONNECT_BOX, "TLabelframe", "-text", "Poveži se na"},
      {CONNECT_BOX, "TLabelframe", "-padding", "15"},
      {CONNECT_BOX, "TLabelframe", "-fill", "x"},
      {CONNECT_BOX, "TLabelframe", "-pady", "0 20"},
      {TARGET, "TEntry", "-font", mono_font(18)},
      {TARGET, "TEntry", "-justify", "center"},
      {TARGET, "TEntry", "-fill", "x"},
      {TARGET, "TEntry", "-pady", "0 12"},
      {BUTTONS, "TFrame", "-anchor", "center"},
      {CONNECT, "TButton", "-text", "Poveži se"},
      {CONNECT, "TButton", "-state", "normal"},
      {CONNECT, "TButton", "-side", "left"},
      {CONNECT, "TButton", "-padx", "8"},
      {DISCONNECT, "TButton", "-text", "Prekini vezu"},
      {DISCONNECT, "TButton", "-state", "disabled"},
      {DISCONNECT, "TButton", "-side", "left"},
      {DISCONNECT, "TButton", "-padx", "8"},
      {STATUS_ROW, "TFrame", "-fill", "x"},
      {STATUS_ROW, "TFrame", "-pady", "10 0"},
      {STATUS, "TLabel", "-text", "Povezivanje na server..."},
      {STATUS, "TLabel", "-font", ui_font(10)},
      {STATUS, "TLabel", "-foreground", STATUS_WAITING},
      {STATUS, "TLabel", "-anchor", "center"},
  };
  // Options in this list are read from the packer, even where the widget has one of the same name:
  // the -anchor checked for the status label is its place in the row, not that of the text inside
  // it.
  const std::vector<std::string> pack_options = {"-fill", "-pady", "-padx", "-side", "-anchor"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.option);
    EXPECT_EQ(tk().call({"winfo", "class", c.path}), c.widget_class);
    const bool packing = std::find(pack_options.begin(), pack_options.end(), c.option) != pack_options.end();
    EXPECT_EQ(packing ? pack_option(c.path, c.option) : get(c.path, c.option), c.value);
  }
}

TEST_F(MainWindowTest, PanelWearsTheThemeOfTheWelcomeScreen) {
  open_panel();
  EXPECT_EQ(tk().call({"ttk::style", "theme", "use"}), THEME_NAME);
  // "." is the root style that the others fall back on, so a widget style without a background of
  // its own takes the colour from there.
  for (const char* style : {".", "TFrame", "TLabel", "TLabelframe"}) {
    EXPECT_EQ(tk().call({"ttk::style", "lookup", style, "-background"}), "#1a1a2e") << style;
  }
  // The selectable ID shows no field: it reads like the label it replaces.
  EXPECT_EQ(tk().call({"ttk::style", "lookup", SELECTABLE_TEXT_STYLE, "-fieldbackground", "readonly"}), "#1a1a2e");
}

// WCAG 2 contrast of two Tk colours: (L1 + 0.05) / (L2 + 0.05) of their relative luminances.
struct Rgb {
  double r, g, b;  // 0..1
};

Rgb tk_colour(Tk& tk, const std::string& colour) {
  // `winfo rgb` takes names such as "orange" as well as "#rrggbb" and answers with three numbers
  // from 0 to 65535, so both kinds of colour can be compared.
  std::istringstream words(tk.call({"winfo", "rgb", ".", colour}));
  double r = 0, g = 0, b = 0;
  words >> r >> g >> b;
  return {r / 65535, g / 65535, b / 65535};
}

double relative_luminance(const Rgb& c) {
  // Undoes the sRGB gamma, with a straight piece near black. The weights below add up to 1, so
  // white has luminance 1 and black 0.
  const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. The range is 1
  // for equal colours to 1.05 / 0.05 = 21 for white on black.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Hue in degrees, or -1 for a grey.
double hue(const Rgb& c) {
  const double high = std::max({c.r, c.g, c.b}), low = std::min({c.r, c.g, c.b}), range = high - low;
  // Greys leave here, before the division by a range that is zero or close to it.
  if (range < 1e-6) return -1;
  // The strongest channel picks the sector, the other two the place in it. Tk's orange (255, 165,
  // 0) has red on top: 165 / 255 = 0.647, times 60 about 39 degrees.
  double h = high == c.r ? std::fmod((c.g - c.b) / range, 6.0) : high == c.g ? (c.b - c.r) / range + 2 : (c.r - c.g) / range + 4;
  h *= 60;
  // A red with more blue than green comes out negative: (1, 0, 0.5) gives -30, which is the same
  // hue as 330.
  return h < 0 ? h + 360 : h;
}

struct StatusColourCase {
  const char* state;
  std::function<void(MainWindow&)> bring_about;
  const char* hue_of;  // the Tk colour whose hue the status keeps
};

TEST_F(MainWindowTest, StatusColoursKeepTheirHuesAndAreReadableOnThePanel) {
  open_panel();
  // The cases run in this order on one window, each from the state the last one left. The grey
  // status stands between the two green ones, so the session has to bring the green back by
  // itself.
  const std::vector<StatusColourCase> cases = {
      {"connecting", [](MainWindow&) {}, "orange"},
      {"connected", [](MainWindow& w) { w.set_id("123 456 789"); }, "green"},
      {"status", [](MainWindow& w) { w.set_status("Spreman"); }, "gray"},
      {"session", [](MainWindow& w) { w.set_session_active(true); }, "green"},
      {"error",
       [](MainWindow& w) {
         // The answerer must exist before show_error(), which does not return until the box has
         // been closed. The red is set after that.
         test::MessageBoxAnswerer answerer(w.tk());
         w.show_error("Veza prekinuta");
       },
       "red"},
  };
  // The status label has no background of its own, so the contrast is measured against the one its
  // style gives.
  const Rgb panel = tk_colour(tk(), tk().call({"ttk::style", "lookup", "TLabel", "-background"}));
  EXPECT_EQ(get(STATUS, "-background"), "");  // the label shows the panel behind it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    c.bring_about(*window);
    const Rgb shown = tk_colour(tk(), get(STATUS, "-foreground"));
    // 4.5 is the WCAG AA minimum for text of normal size.
    EXPECT_GE(contrast(shown, panel), 4.5);
    const double wanted = hue(tk_colour(tk(), c.hue_of));
    const double got = hue(shown);
    if (wanted < 0) {
      EXPECT_LT(got, 0) << "a grey stays grey";
    } else {
      // Lightening a colour for the dark panel may shift its hue slightly through rounding to
      // whole channel steps; two degrees leave room for that.
      EXPECT_NEAR(got, wanted, 2.0);
    }
  }
}

// Reads a selection through another X client (xclip) while Tk serves it.
std::string read_selection(const std::string& selection) {
  // Tk hands out a selection from its event loop. Waiting for xclip on this thread would block the
  // loop that has to answer it, so a second thread waits while this one pumps.
  std::atomic<bool> done{false};
  std::string text;
  std::thread reader([&] {
    text = test::run_command({"xclip", "-o", "-selection", selection}).output;
    done = true;
  });
  const bool answered = pump_until([&] { return done.load(); });
  // The thread writes to locals of this function, so it is joined even when the wait has timed
  // out. Only then is `text` read.
  reader.join();
  EXPECT_TRUE(answered);
  return text;
}

TEST_F(MainWindowTest, TheIdCanBeSelectedAndCopiedButNotEdited) {
  open_panel();
  EXPECT_EQ(get(COPY, "-state"), "disabled");  // nothing to copy while connecting
  test::InputSeen seen(tk());
  // Two of the texts look like options of a Tk command and others like script. They must reach the
  // clipboard as plain data.
  const std::vector<std::string> ids = {"123 456 789", "--", "-displayof .", "[exit 1]", "$tcl_version {", "šđčćž ŠĐČĆŽ"};  // Tk serves no characters beyond U+FFFF; IDs are digits
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    window->set_id(id);
    ASSERT_EQ(get(COPY, "-state"), "normal");
    test::click_widget(tk(), seen, COPY);
    EXPECT_EQ(read_selection("clipboard"), id);
  }

  window->set_id("987 654 321");
  tk().call({"update"});
  // A triple click selects the whole line, as in any text field.
  const int x = std::stoi(tk().call({"winfo", "rootx", ID_LINE})) + std::stoi(tk().call({"winfo", "width", ID_LINE})) / 2;
  const int y = std::stoi(tk().call({"winfo", "rooty", ID_LINE})) + std::stoi(tk().call({"winfo", "height", ID_LINE})) / 2;
  // The recorder has already counted the clicks on the copy button, so the wait asks for three
  // more than there are now.
  const std::size_t before = seen.count();
  test::xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "3", "--delay", "50", "1"});
  ASSERT_TRUE(pump_until([&] { return seen.count() >= before + 3; }));
  // X keeps selected text in the primary selection, apart from the clipboard that the button
  // fills.
  EXPECT_EQ(read_selection("primary"), "987 654 321");

  tk().call({"focus", "-force", ID_LINE});
  tk().call({"update"});
  // The loop above left a different text on the clipboard, so a paste that got through would show
  // in the line, just as a deletion or a typed letter would.
  for (const char* key : {"BackSpace", "Delete", "x", "ctrl+v"}) test::press_key(seen, key);
  EXPECT_EQ(id_line_text(), "987 654 321");
}

TEST_F(MainWindowTest, TabGoesRoundTheConnectControlsAlone) {
  open_panel();
  window->set_id("123 456 789");  // "Kopiraj" is enabled now, yet Tab passes it by
  tk().call({"update"});
  // Asking for the window after the root gives the first stop without moving the focus.
  std::vector<std::string> order{tk().call({"tk_focusNext", "."})};
  do {
    // The walk ends when it comes back to its first stop. The limit of eight ends it too if that
    // stop is never reached again.
    order.push_back(tk().call({"tk_focusNext", order.back()}));
  } while (order.size() < 8 && order.back() != order.front());
  EXPECT_EQ(order, (std::vector<std::string>{TARGET, CONNECT, TARGET}));
  window->set_session_active(true);
  // An active session disables the field and the connect button, so the disconnect button is the
  // one stop left and follows itself.
  EXPECT_EQ(tk().call({"tk_focusNext", DISCONNECT}), DISCONNECT);
}

TEST_F(MainWindowTest, FontsFallBackToInstalledFamilies) {
  open_panel();
  struct Case {
    std::string path, family;
  };
  for (const auto& c : std::vector<Case>{{PANEL_TITLE, UI_FONT}, {STATUS, UI_FONT}, {ID_LINE, MONOSPACE_FONT},
                                         {TARGET, MONOSPACE_FONT}}) {
    SCOPED_TRACE(c.path);
    // The wanted family need not be installed on the machine that runs the test. What counts is
    // that the choice made by font_family() is in Tk's list and is the family the widget really
    // uses.
    const std::string installed = tk().call({"font", "families"});
    const std::string resolved = font_family(tk(), c.family);
    // Whatever family was chosen is really there, so Tk does not substitute a font of its own.
    EXPECT_NE(tk().call({"lsearch", "-exact", "-nocase", installed, resolved}), "-1");
    EXPECT_EQ(tk().call({"font", "actual", get(c.path, "-font"), "-family"}), resolved);
  }
}

TEST_F(MainWindowTest, IdStopsTheConnectingAnimationAndReportsTheConnection) {
  open_panel();
  window->set_id("123 456 789");
  EXPECT_EQ(id_line_text(), "123 456 789");
  EXPECT_EQ(get(STATUS, "-text"), "Povezan na server");
  EXPECT_EQ(get(STATUS, "-foreground"), STATUS_GOOD);
  // An animation timer left running would write over the ID within one step, so waiting for ten
  // brings it to light.
  pump_for(100ms);  // ten animation steps
  EXPECT_EQ(id_line_text(), "123 456 789");
}

// One case of updates made while the welcome screen is up, with what the panel must show once it
// is built.
struct HeldCase {
  std::string name;
  std::function<void(MainWindow&)> during_welcome;
  std::string id_line;  // "" = still animating
  std::string status, status_colour;
};

class HeldUpdatesTest : public MainWindowTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldUpdatesTest, AreAppliedWhenThePanelIsBuilt) {
  open();
  GetParam().during_welcome(*window);
  // The updates count as held only if the panel was not there yet, so the welcome screen must
  // still exist after them.
  ASSERT_TRUE(widget_exists(tk(), WELCOME));
  wait_for_panel();
  const std::string id_line = id_line_text();
  if (GetParam().id_line.empty()) {
    // Searching backwards from position 0 finds a match at the very start or none, so this asks
    // whether the line begins with the word. The dots behind it depend on the moment.
    EXPECT_EQ(id_line.rfind("Povezivanje", 0), 0u) << id_line;
  } else {
    EXPECT_EQ(id_line, GetParam().id_line);
  }
  EXPECT_EQ(get(STATUS, "-text"), GetParam().status);
  EXPECT_EQ(get(STATUS, "-foreground"), GetParam().status_colour);
  // Session activity is never held.
  EXPECT_EQ(get(CONNECT, "-state"), "normal");
  EXPECT_EQ(get(TARGET, "-state"), "normal");
  EXPECT_EQ(get(DISCONNECT, "-state"), "disabled");
}

// An ID alone brings its own status text in STATUS_GOOD. When a status was held as well, that text
// is what remains, in STATUS_NEUTRAL. A later status replaces an earlier one, and empty texts
// leave the connecting state as it is.
INSTANTIATE_TEST_SUITE_P(
    DuringWelcome, HeldUpdatesTest,
    ::testing::Values(
        HeldCase{"IdThenReady",
                 [](MainWindow& w) {
                   w.set_id("123 456 789");
                   w.set_status("Spreman");
                 },
                 "123 456 789", "Spreman", STATUS_NEUTRAL},
        HeldCase{"IdAlone", [](MainWindow& w) { w.set_id("987 654 321"); }, "987 654 321", "Povezan na server",
                 STATUS_GOOD},
        HeldCase{"OnlyTheSecondStatus",
                 [](MainWindow& w) {
                   w.set_status("Prvi");
                   w.set_status("Drugi");
                 },
                 "", "Drugi", STATUS_NEUTRAL},
        HeldCase{"SessionActiveIsIgnored", [](MainWindow& w) { w.set_session_active(true); }, "",
                 "Povezivanje na server...", STATUS_WAITING},
        HeldCase{"EmptyUpdatesAreNotApplied",
                 [](MainWindow& w) {
                   w.set_id("");
                   w.set_status("");
                 },
                 "", "Povezivanje na server...", STATUS_WAITING},
        HeldCase{"HostileTextsStayText",
                 [](MainWindow& w) {
                   w.set_id("[exit 1]");
                   w.set_status("\"; destroy .");
                 },
                 "[exit 1]", "\"; destroy .", STATUS_NEUTRAL}),
    [](const auto& info) { return info.param.name; });

TEST_F(MainWindowTest, HeldErrorOpensTheBoxAfterHeldIdAndStatus) {
  open();
  window->set_id("111 222 333");
  window->set_status("Spreman");
  window->show_error("Prva greška");
  // One error is held at most: this one takes the place of the first, whose text appears in no
  // box.
  window->show_error("Druga greška");
  std::string status_while_open;
  // The box opens while the loop below is pumping, so the answerer has to be in place by then. It
  // notes the status first, which shows that the held status was applied before the box.
  test::MessageBoxAnswerer answerer(tk(), [&] { status_while_open = get(STATUS, "-text"); });
  // The order of the conditions matters, as the status label must exist before its colour can be
  // read. The colour turns to STATUS_BAD after the box has closed, so the wait ends when the error
  // is completely dealt with.
  ASSERT_TRUE(pump_until([&] { return answerer.seen().seen && widget_exists(tk(), STATUS) && get(STATUS, "-foreground") == STATUS_BAD; }));
  EXPECT_EQ(answerer.seen().message, "Druga greška");
  EXPECT_EQ(status_while_open, "Spreman");
  EXPECT_EQ(get(STATUS, "-text"), "Druga greška");
  EXPECT_EQ(id_line_text(), "111 222 333");
}

TEST_F(MainWindowTest, SessionActivitySwitchesTheControls) {
  open_panel();
  // This sets the neutral colour, so the STATUS_GOOD checked below can come from the session
  // alone.
  window->set_status("Spreman");
  window->set_session_active(true);
  EXPECT_EQ(get(CONNECT, "-state"), "disabled");
  EXPECT_EQ(get(TARGET, "-state"), "disabled");
  EXPECT_EQ(get(DISCONNECT, "-state"), "normal");
  EXPECT_EQ(get(STATUS, "-foreground"), STATUS_GOOD);
  // `invoke` does what a click does and has no effect on a disabled button. That is why the second
  // call further down leaves the count at 1.
  tk().call({DISCONNECT, "invoke"});
  EXPECT_EQ(disconnects, 1);
  window->set_session_active(false);
  EXPECT_EQ(get(CONNECT, "-state"), "normal");
  EXPECT_EQ(get(TARGET, "-state"), "normal");
  EXPECT_EQ(get(DISCONNECT, "-state"), "disabled");
  EXPECT_EQ(get(STATUS, "-foreground"), STATUS_GOOD);  // left alone
  tk().call({DISCONNECT, "invoke"});
  EXPECT_EQ(disconnects, 1);
}

// What is typed into the field and the IDs the connect callback then receives. An empty list means
// that it is not called.
struct ConnectCase {
  std::string typed;
  std::vector<std::string> expected;
};

class ConnectTest : public MainWindowTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTest, ButtonAndEnterSendTheTrimmedId) {
  open_panel();
  enter_target(GetParam().typed);
  tk().call({CONNECT, "invoke"});
  EXPECT_EQ(connects, GetParam().expected);
  // Emptied so that the second comparison sees the Enter key's request alone. The typed text is
  // still in the field, as connecting does not clear it.
  connects.clear();
  press_return_in_target();
  EXPECT_EQ(connects, GetParam().expected);
}

// White space is cut from both ends, including the Unicode spaces U+00A0 and U+3000, and kept
// inside, as in "123 456 789". If nothing remains, nothing is sent.
INSTANTIATE_TEST_SUITE_P(Typed, ConnectTest,
                         ::testing::Values(ConnectCase{"123456789", {"123456789"}},
                                           ConnectCase{"  123 456 789\t ", {"123 456 789"}},
                                           ConnectCase{"\n\t987\r\n", {"987"}},
                                           ConnectCase{"\u00a0 42 \u3000", {"42"}},
                                           ConnectCase{"[exit 1]", {"[exit 1]"}},
                                           ConnectCase{"\"; destroy .", {"\"; destroy ."}},
                                           ConnectCase{"", {}},
                                           ConnectCase{"     ", {}},
                                           ConnectCase{" \t\n ", {}}));

TEST_F(MainWindowTest, NothingIsSentWhileASessionIsActive) {
  open_panel();
  enter_target("123456789");
  press_return_in_target();
  ASSERT_EQ(connects.size(), 1u);  // the key really reaches the field
  window->set_session_active(true);
  // Both ways of connecting are tried again, as the key binding on the field does not go through
  // the button.
  press_return_in_target();
  tk().call({CONNECT, "invoke"});
  EXPECT_EQ(connects.size(), 1u);
}

TEST_F(MainWindowTest, OutsideTextsAreShownLiterally) {
  open_panel();
  for (const auto& text : HOSTILE_TEXTS) {
    SCOPED_TRACE(text);
    window->set_status(text);
    // Checked before set_id(), which writes a status text of its own.
    EXPECT_EQ(get(STATUS, "-text"), text);
    EXPECT_EQ(get(STATUS, "-foreground"), STATUS_NEUTRAL);
    window->set_id(text);
    EXPECT_EQ(id_line_text(), text);
    // A new answerer for each text, so what it has seen belongs to this box and not to the one
    // before.
    test::MessageBoxAnswerer answerer(tk());
    window->show_error(text);
    EXPECT_EQ(answerer.seen().title, "Greška");
    EXPECT_EQ(answerer.seen().message, text);
    EXPECT_EQ(answerer.seen().icon_image, "::tk::icons::error");
    EXPECT_EQ(get(STATUS, "-text"), text);
    EXPECT_EQ(get(STATUS, "-foreground"), STATUS_BAD);
  }
  // One of the texts would have destroyed this window and another ended the process, had either
  // been run as script.
  EXPECT_TRUE(widget_exists(tk(), "."));
}

TEST_F(MainWindowTest, CallbacksPostedBehindAnErrorRunWhileItsBoxIsOpen) {
  open_panel();
  bool returned = false;
  std::string status_while_open, colour_while_open;
  bool box_open = false;
  // This callback stays inside show_error() while the box is open. The two posted after it can run
  // only if the box's own event loop goes on serving the queue.
  window->schedule([&] {
    window->show_error("Veza prekinuta");
    returned = true;
  });
  window->schedule([&] { window->set_status("Spreman"); });
  window->schedule([&] {
    box_open = widget_exists(tk(), MESSAGE_BOX);
    status_while_open = get(STATUS, "-text");
    colour_while_open = get(STATUS, "-foreground");
    EXPECT_EQ(tk().call({"winfo", "toplevel", tk().call({"winfo", "parent", MESSAGE_BOX})}), ".");
    // The last callback closes the box itself, which lets show_error() in the first one return. If
    // the queue stood still behind the box, the wait below would time out.
    tk().call({MESSAGE_BOX + ".ok", "invoke"});
  });
  ASSERT_TRUE(pump_until([&] { return returned; }));
  EXPECT_TRUE(box_open);
  EXPECT_EQ(status_while_open, "Spreman");
  EXPECT_EQ(colour_while_open, STATUS_NEUTRAL);
  // The error text is written after the box closes and so replaces the "Spreman" set in the
  // meantime.
  EXPECT_EQ(get(STATUS, "-text"), "Veza prekinuta");
  EXPECT_EQ(get(STATUS, "-foreground"), STATUS_BAD);
  EXPECT_FALSE(widget_exists(tk(), MESSAGE_BOX));
}

// The parameter says whether an error box is open while the callbacks arrive.
class ScheduleTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScheduleTest, TenThousandCallbacksFromAnotherThreadRunInOrder) {
  const bool behind_message_box = GetParam();
  open_panel();
  constexpr int COUNT = 10000;
  // Lies outside 0 to COUNT - 1, so it cannot be mistaken for one of the numbered callbacks.
  constexpr int BOX_CLOSED = -1;
  std::vector<int> order;
  std::atomic<bool> all_on_gui_thread{true};
  bool box_open_at_the_end = false;
  const auto gui_thread = std::this_thread::get_id();
  if (behind_message_box) {
    // Posted before the thread starts, so it is first in the queue and the numbered callbacks find
    // the box open.
    window->schedule([&] {
      window->show_error("Greška");
      order.push_back(BOX_CLOSED);
    });
  }
  std::thread poster([&] {
    for (int i = 0; i < COUNT; ++i) {
      // `i` is captured by value, because the callback runs after the loop has moved on. The rest
      // is captured by reference and outlives the wait below.
      window->schedule([&, i] {
        if (std::this_thread::get_id() != gui_thread) all_on_gui_thread = false;
        order.push_back(i);
      });
    }
    // Posted last by the same thread, so by the time it closes the box the numbered callbacks have
    // run. Without a box it just records that there is none.
    window->schedule([&] {
      box_open_at_the_end = widget_exists(tk(), MESSAGE_BOX);
      if (box_open_at_the_end) tk().call({MESSAGE_BOX + ".ok", "invoke"});
    });
  });
  // No events are pumped until the thread has posted everything, so schedule() must not wait for
  // the GUI thread, or this would hang.
  poster.join();
  const std::size_t expected_size = COUNT + (behind_message_box ? 1 : 0);
  // Behind a box there are 10001 entries and the last must be BOX_CLOSED, since show_error()
  // returns after the final callback. In the plain case there are 10000.
  ASSERT_TRUE(pump_until([&] { return order.size() == expected_size && (!behind_message_box || order.back() == BOX_CLOSED); }));
  EXPECT_TRUE(all_on_gui_thread);
  // The closing mark comes at the end, so position and number agree in both cases. The first gap
  // or swap stops the test.
  for (int i = 0; i < COUNT; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(box_open_at_the_end, behind_message_box);
}

INSTANTIATE_TEST_SUITE_P(Posting, ScheduleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BehindMessageBox" : "Plain"; });

TEST_F(MainWindowTest, RunReturnsWhenTheWindowIsClosed) {
  open_panel();
  // Posted before run() but carried out by its loop, so the window is destroyed from within run(),
  // which has to notice that no main window is left. TearDown then deletes a MainWindow whose root
  // is already gone.
  window->schedule([&] { tk().call({"destroy", "."}); });
  window->run();
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
}

}  // namespace
}  // namespace zuva
