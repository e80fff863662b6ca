/*
 * Finds a canvas's single item by asking Tk, then hands its place and its image's size to
 * shown_picture for the pixels.
 */
#include "shown_picture.hpp"

#include <sstream>

namespace zuva::test {

ShownItem shown_item(Tk& tk, const std::string& canvas) {
  std::istringstream ids(tk.call({canvas, "find", "all"}));
  std::string id, more;
  // No id, or a second one, gives the default item: -1, -1 and no pixels.
  if (!(ids >> id) || ids >> more) return {};
  std::istringstream coords(tk.call({canvas, "coords", id}));
  double x = -1, y = -1;
  coords >> x >> y;
  const std::string image = tk.call({canvas, "itemcget", id, "-image"});
  const int width = std::stoi(tk.call({"image", "width", image}));
  const int height = std::stoi(tk.call({"image", "height", image}));
  ShownItem shown{static_cast<int>(x), static_cast<int>(y), {}};
  if (width > 0 && height > 0) shown.pixels = shown_picture(tk, canvas, {shown.x, shown.y, width, height});
  return shown;
}

}  // namespace zuva::test
