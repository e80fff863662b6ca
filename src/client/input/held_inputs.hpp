// What the host's input handler has pressed and not yet released, so that nothing stays down when
// a session stops, resumes or the process ends. Platform key and button codes as plain integers.
// Owned by one input handler and used under its lock.
#pragma once

#include <vector>

namespace zuva {

class HeldInputs {
 public:
  void key_pressed(int keycode);
  void key_released(int keycode);
  void button_pressed(int button);
  void button_released(int button);
  bool key_held(int keycode) const;
  const std::vector<int>& keys() const { return _keys; }

  struct Releases {
    std::vector<int> keys;     // last pressed first
    std::vector<int> buttons;  // last pressed first
  };
  // Everything held, in the order to release it; afterwards nothing counts as held.
  Releases take_all();

 private:
  std::vector<int> _keys;     // in press order, each once
  std::vector<int> _buttons;  // in press order, each once
};

}  // namespace zuva
