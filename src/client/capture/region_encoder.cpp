/*
 * Turns a grab into JPEG data to send. The tracker first takes in the picture, then gives the
 * regions that are due, and the JPEGs are made from the tracker's shadow rather than from the
 * grab. That is why next can also run without a grab, when only refreshes may be due. Full frames
 * use an encoder of their own, while updates go through the pool.
 */
#include "client/capture/region_encoder.hpp"

namespace zuva {

RegionEncoder::RegionEncoder(RegionSettings settings)
    : _tracker(settings.tile, settings.refresh_after), _pool(settings.encode_workers, settings.parallel_pixels) {}

FrameMessage RegionEncoder::full_frame(const PixelBuffer& picture, Clock::time_point now) {
  _tracker.reset(picture, now);
  return _encode_whole();
}

FrameMessage RegionEncoder::_encode_whole() {
  const ScreenRect whole = _tracker.whole();
  FrameMessage frame;
  frame.width = static_cast<std::uint32_t>(whole.width);
  frame.height = static_cast<std::uint32_t>(whole.height);
  frame.jpeg_data = _full_encoder.encode(_tracker.shadow(whole), MOVING_JPEG);
  return frame;
}

RegionStep RegionEncoder::next(const DamagedGrab* grab, Clock::time_point now) {
  if (grab) {
    if (grab->full || !_tracker.matches(grab->pixels)) return full_frame(grab->pixels, now);
    _tracker.compare(grab->pixels, grab->damaged, now);
  }
  std::vector<PlannedRegion> regions = _tracker.take_regions(now);
  if (regions.empty()) return std::monostate{};
  // Decides between single regions and the whole picture: on 1920 x 1080, which is 2073600 pixels,
  // the switch comes at 1555200 moving pixels.
  long long moving_pixels = 0;
  for (const auto& region : regions) {
    // Refreshes are left out of the sum, so a large area that went still is not turned into a
    // lossy whole by its size.
    if (region.quality != RegionQuality::moving) continue;
    moving_pixels += static_cast<long long>(region.rect.width) * region.rect.height;
  }
  const ScreenRect whole = _tracker.whole();
  // Most of the screen changed: the whole picture, lossy, in a few bands that encode side by side.
  // Still an update, so that it waits for the acknowledgement window like any other.
  if (regions.size() > MAX_REGION_RECTS || 4 * moving_pixels >= 3LL * whole.width * whole.height) {
    _tracker.sent_whole(now);
    regions.clear();
    for (const auto& band : _tracker.bands()) regions.push_back({band, RegionQuality::moving});
  }
  std::vector<EncodeJob> jobs;
  jobs.reserve(regions.size());
  for (const auto& region : regions) {
    const JpegSettings settings = region.quality == RegionQuality::moving ? MOVING_JPEG : REFRESH_JPEG;
    jobs.push_back({_tracker.shadow(region.rect), settings});
  }
  auto jpegs = _pool.encode(jobs);
  RegionUpdate update;
  update.screen_width = static_cast<std::uint32_t>(whole.width);
  update.screen_height = static_cast<std::uint32_t>(whole.height);
  update.rects.reserve(regions.size());
  // Results are matched to regions by position, so the jobs must be made in the order of the
  // regions.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const ScreenRect& r = regions[i].rect;
    update.rects.push_back({static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top),
                            static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height),
                            std::move(jpegs[i])});
  }
  return update;
}

}  // namespace zuva
