/*
 * Finds out which font families Tk has and builds font descriptions from the answer: font() gets
 * its family from font_family(), which asks available_family() only about a family that has a
 * substitute.
 */
#include "client/gui/fonts.hpp"

#include <map>

namespace zuva {

std::string available_family(Tk& tk, const std::string& preferred, const std::string& fallback) {
  const std::string families = tk.call({"font", "families"});
  // lsearch gives the index of the match, or -1 when the family is absent.
  const bool known = tk.call({"lsearch", "-exact", "-nocase", families, preferred}) != "-1";
  return known ? preferred : fallback;
}

std::string font_family(Tk& tk, const std::string& family) {
  static const std::map<std::string, std::string> SUBSTITUTES = {
      {UI_FONT, "DejaVu Sans"},
      {MONOSPACE_FONT, "DejaVu Sans Mono"},
  };
  const auto it = SUBSTITUTES.find(family);
  return it == SUBSTITUTES.end() ? family : available_family(tk, family, it->second);
}

std::string font(Tk& tk, const std::string& family, int size, bool bold) {
  const std::string name = font_family(tk, family);
  return bold ? Tk::list({name, size, "bold"}) : Tk::list({name, size});
}

}  // namespace zuva
