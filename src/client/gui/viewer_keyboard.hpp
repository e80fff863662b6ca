// The viewer's keyboard bookkeeping: what each Tk key event sends, and the keys sent down and not
// yet up, so that the host never keeps a key pressed after the viewer lost focus, closed or went
// away. Plain logic without a display; GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "client/gui/key_translation.hpp"

namespace zuva {

// One Tk key event.
struct TkKeyEvent {
  std::string symbol;        // %K
  std::string character;     // %A
  int keycode = 0;           // %k; 0 for a character an input method composed
  std::uint32_t keysym = 0;  // %N
  KeyModifiers modifiers;    // from %s
};

class ViewerKeyboard {
 public:
  // With input2 the key names of INPUT2_KEYS are sent too.
  void set_input2(bool on) { _input2 = on; }

  // The records a press sends: its key_down, or for a composed character its key_down and key_up
  // at once (Tk reports no release that could be matched to it). Ctrl+Alt+End sends Delete, so
  // that the host gets Ctrl+Alt+Del, which the local desktop would take for itself.
  std::vector<boost::json::object> press(const TkKeyEvent& event);
  // The key_up of a key, under the name its press was sent with.
  std::vector<boost::json::object> release(const TkKeyEvent& event);
  // A key_up for every key sent down and not up, last pressed first.
  std::vector<boost::json::object> release_all();
  // Whether a press completes Ctrl+Alt+Shift, the combination that gives the keyboard back to the
  // local desktop.
  static bool completes_release_combination(const TkKeyEvent& event);

 private:
  bool _input2 = false;
  std::vector<std::pair<int, std::string>> _pressed;  // keycode and the name sent, in press order
};

// The key records of the hotkey Ctrl+Alt+Del: the three keys down, then up in reverse order.
std::vector<boost::json::object> ctrl_alt_del_records();

}  // namespace zuva
