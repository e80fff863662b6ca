// How an input event record is carried out, whatever injects it: the platform's handler supplies
// the operations, this decides which to call. Header-only; the calling handler's thread, under its lock.
//
// The injector provides: move_to(event); known_button(name) -> optional button (an unknown one
// logged); click(button, times); press_button(button, down); scroll(notches); known_key(name) ->
// optional key (an unknown one logged); press(name, key); release(name).
#pragma once

#include <string>
#include <vector>

#include "client/input/double_click.hpp"
#include "client/input/input_event.hpp"

namespace zuva {

// Every name known, or nothing pressed at all; a key_press or hotkey releases in reverse order.
template <typename Injector>
void carry_out_keys(Injector& injector, const InputEvent& e) {
  if (e.action == InputAction::key_up) return injector.release(e.keys.front());
  using Key = typename decltype(injector.known_key(std::string()))::value_type;
  std::vector<Key> keys;
  for (const auto& name : e.keys) {
    const auto key = injector.known_key(name);
    if (!key) return;
    keys.push_back(*key);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) injector.press(e.keys[i], keys[i]);
  if (e.action == InputAction::key_down) return;
  for (auto name = e.keys.rbegin(); name != e.keys.rend(); ++name) injector.release(*name);
}

template <typename Injector>
void carry_out(Injector& injector, DoubleClickRule& double_click, const InputEvent& e) {
  switch (e.action) {
    case InputAction::none:
      return;
    case InputAction::mouse_move:
      return injector.move_to(e);
    case InputAction::mouse_click:
    case InputAction::mouse_double_click:
      injector.move_to(e);
      if (const auto button = injector.known_button(e.button)) {
        injector.click(*button, double_click.clicks(e, DoubleClickRule::Clock::now()));
      }
      return;
    case InputAction::mouse_down:
    case InputAction::mouse_up:
      injector.move_to(e);
      if (const auto button = injector.known_button(e.button)) {
        injector.press_button(*button, e.action == InputAction::mouse_down);
      }
      return;
    case InputAction::mouse_scroll:
      injector.move_to(e);
      return injector.scroll(e.delta);
    case InputAction::key_press:
    case InputAction::key_down:
    case InputAction::key_up:
    case InputAction::hotkey:
      return carry_out_keys(injector, e);
  }
}

}  // namespace zuva
