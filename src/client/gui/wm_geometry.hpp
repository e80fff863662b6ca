// The size-and-place text that `wm geometry` takes. Plain function; any thread.
#pragma once

#include <string>

namespace zuva {

// "WxH+X+Y"; a negative X or Y gives "+-X", a window that overhangs the left or top edge.
std::string wm_geometry(int width, int height, int x, int y);

}  // namespace zuva
