// One monitor as the host describes it, in desktop pixels. Plain value; any thread.
#pragma once

namespace zuva {
struct MonitorRecord { int index = 0; int left = 0; int top = 0; int width = 0; int height = 0; };
}  // namespace zuva
