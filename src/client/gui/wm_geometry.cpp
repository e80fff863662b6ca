/*
 * Joins the numbers with a fixed "+", since "-5" would count from the right edge.
 */
#include "client/gui/wm_geometry.hpp"

namespace zuva {

std::string wm_geometry(int width, int height, int x, int y) {
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

}  // namespace zuva
