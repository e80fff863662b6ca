// The process's set-up of the windowing system, made before the GUI toolkit opens its first window.
// Main thread, once, first thing in main.
#pragma once

namespace zuva {

void prepare_windowing();

}  // namespace zuva
