/*
 * Keeps keys and buttons in two press-ordered lists that take_all empties and returns reversed, so
 * a modifier pressed first is released last.
 */
#include "client/input/held_inputs.hpp"

#include <algorithm>
#include <utility>

namespace zuva {
namespace {

// A repeated press keeps its first place: 5, 7, 5 is held as 5, 7, and one release of 5 clears it.
void add_once(std::vector<int>& held, int code) {
  if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
}

std::vector<int> reversed(std::vector<int> codes) {
  std::reverse(codes.begin(), codes.end());
  return codes;
}

}  // namespace

void HeldInputs::key_pressed(int keycode) { add_once(_keys, keycode); }
void HeldInputs::key_released(int keycode) { std::erase(_keys, keycode); }
void HeldInputs::button_pressed(int button) { add_once(_buttons, button); }
void HeldInputs::button_released(int button) { std::erase(_buttons, button); }

bool HeldInputs::key_held(int keycode) const { return std::find(_keys.begin(), _keys.end(), keycode) != _keys.end(); }

HeldInputs::Releases HeldInputs::take_all() {
  // std::exchange leaves empty lists behind, so a second call returns nothing to release.
  return {reversed(std::exchange(_keys, {})), reversed(std::exchange(_buttons, {}))};
}

}  // namespace zuva
