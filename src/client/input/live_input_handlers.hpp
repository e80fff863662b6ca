// The input handlers alive in the process, so that its exit path can release what they hold: the
// process ends with std::_Exit, which runs no destructor. Any thread; a joined release function
// must stay callable until it leaves.
#pragma once

#include <functional>

namespace zuva {

// `handler` identifies the entry; `release` releases everything it holds and stops it injecting.
void join_live_input_handlers(const void* handler, std::function<void()> release);
// Returns once no release of `handler` runs any more.
void leave_live_input_handlers(const void* handler);
// Runs the release of every live handler.
void release_all_input_handlers();

}  // namespace zuva
