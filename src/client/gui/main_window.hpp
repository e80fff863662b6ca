// The program's root window: a welcome screen for three seconds, then the main panel with the
// client's own ID (selectable, with a button that copies it), the connect controls and a one-line
// status, all in the program's theme and centred on the primary monitor. Owns the Tk interpreter that every
// other window of the program is built on. GUI thread only, except `schedule`, which any thread may
// call. The connect and disconnect callbacks must live as long as the window.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "client/gui/tk.hpp"

namespace zuva {

// Defaults are the product's timings; tests shrink them.
struct MainWindowSettings {
  std::chrono::milliseconds welcome_step{500};  // the welcome dots change this often; six steps to the panel
  std::chrono::milliseconds dots_step{500};     // the connecting animation of the ID line
};

class MainWindow {
 public:
  // Creates the root window "." and shows the welcome screen with its animation running.
  MainWindow(std::function<void(std::string)> on_connect, std::function<void()> on_disconnect,
             MainWindowSettings settings = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Tk& tk() { return _tk; }
  // The Tk root window's path, parent of the program's dialogs.
  const std::string& root() const { return _root; }

  // Runs the GUI loop until the window is closed.
  void run();
  // Runs `callback` on the GUI thread, in call order, also while a message box is open. Any thread.
  void schedule(std::function<void()> callback);

  // Updates that arrive during the welcome screen are held (the latest of each) and applied when
  // the main panel is built; `set_session_active` is then ignored.
  void set_id(const std::string& id);
  void set_status(const std::string& text);
  void set_session_active(bool active);
  // Opens the modal "Greška" box (the GUI loop runs nested meanwhile), then shows the message in red.
  void show_error(const std::string& message);

 private:
  void _build_welcome();
  void _animate_welcome(int step);
  void _transition_to_main();
  void _build_ui();
  void _start_connecting_animation();
  void _animate_dots();
  void _handle_connect();
  void _handle_disconnect();
  void _copy_id();
  std::string _after(std::chrono::milliseconds delay, const std::string& command);

  Tk _tk;  // first: destroyed last, after everything that refers to its widgets
  MainWindowSettings _settings;
  std::function<void(std::string)> _on_connect;
  std::function<void()> _on_disconnect;
  std::string _root = ".";
  bool _welcome_done = false;
  bool _connecting_animation = false;
  int _dot_count = 0;
  std::optional<std::string> _queued_id;
  std::optional<std::string> _queued_status;
  std::optional<std::string> _queued_error;
  // Widget paths; empty until the main panel is built.
  std::string _id_label;  // a read-only entry showing the ID line's text
  std::string _copy_btn;
  std::string _status_label;
  std::string _connect_btn;
  std::string _disconnect_btn;
  std::string _target_entry;
  // The welcome screen's widgets (gone once the main panel replaced them).
  std::string _welcome_frame;
  std::string _subtitle;
  std::string _welcome_dots;
  // Photo images shown by the logo labels.
  std::optional<std::string> _logo_img;
  std::optional<std::string> _header_logo;
  // Tcl commands behind the timers and their pending timer ids.
  std::string _welcome_command;
  std::string _dots_command;
  std::string _welcome_timer;
  std::string _dots_timer;
};

}  // namespace zuva
