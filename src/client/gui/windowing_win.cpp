#include "client/gui/windowing.hpp"

#include <windows.h>

#include "shared/log.hpp"

namespace zuva {

// Per-monitor DPI awareness: Windows then reports every size and coordinate in physical pixels and
// scales none of the windows, so Tk's fonts follow the monitor's real DPI and a remote screen is
// shown pixel for pixel. Version 2 also scales the non-client area; Windows before 1703 (and Wine 8)
// has only the first version. A process that is per-monitor aware already (Wine makes every process
// so) refuses both.
void prepare_windowing() {
  if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return;
  const DWORD error = GetLastError();
  const DPI_AWARENESS awareness = GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
  if (awareness == DPI_AWARENESS_PER_MONITOR_AWARE) return;
  log_warning("Per-monitor DPI awareness refused (error %lu, awareness %d): Windows may scale the windows",
              static_cast<unsigned long>(error), static_cast<int>(awareness));
}

}  // namespace zuva
