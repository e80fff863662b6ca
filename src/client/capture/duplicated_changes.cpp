/*
 * Translates rectangles from an output's coordinates through the desktop's into the captured
 * area's, and picks the output to duplicate. Regions may overlap or repeat, as nothing is merged.
 */
#include "client/capture/duplicated_changes.hpp"

namespace zuva {
namespace {

// An output rectangle in the area's coordinates, cut to the area; nothing when none of it is there.
std::optional<ScreenRect> in_area(const ScreenRect& output, const ScreenRect& area, const ScreenRect& r) {
  // With the output at left 1920 and the area at left 2000, a rectangle at 50 of width 60 spans
  // 1970 to 2030 on the desktop; the cut leaves 2000 to 2030, returned as left 0, width 30.
  const ScreenRect on_desktop{output.left + r.left, output.top + r.top, r.width, r.height};
  const ScreenRect cut = intersect(on_desktop, area);
  if (cut.width <= 0 || cut.height <= 0) return std::nullopt;
  return ScreenRect{cut.left - area.left, cut.top - area.top, cut.width, cut.height};
}

}  // namespace

std::vector<ScreenRect> changed_regions(const ScreenRect& output, const ScreenRect& area,
                                        const std::vector<ScreenRect>& dirty, const std::vector<MovedRect>& moved) {
  std::vector<ScreenRect> out;
  const auto add = [&](const ScreenRect& r) {
    if (const auto region = in_area(output, area, r)) out.push_back(*region);
  };
  for (const auto& m : moved) {
    add(m.destination);
    add({m.source_left, m.source_top, m.destination.width, m.destination.height});
  }
  for (const auto& r : dirty) add(r);
  return out;
}

std::optional<std::size_t> output_holding(const std::vector<ScreenRect>& outputs, const ScreenRect& area) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // The cut equals the area only when all of it lies inside the output; an empty area matches
    // none.
    if (area.width > 0 && area.height > 0 && intersect(outputs[i], area) == area) return i;
  }
  return std::nullopt;
}

}  // namespace zuva
