// The system's desktop duplication of the output that shows one area of the desktop: its image
// copied for the processor, and what changed since the look before. Windows only; the thread that
// captures owns it.
#pragma once

#include <dxgi.h>

#include <memory>
#include <string>

#include "client/capture/capture_backends.hpp"

namespace zuva {

class DesktopDuplication {
 public:
  DesktopDuplication();
  ~DesktopDuplication();
  DesktopDuplication(const DesktopDuplication&) = delete;
  DesktopDuplication& operator=(const DesktopDuplication&) = delete;

  // Duplicates the output that shows the area (desktop coordinates, physical pixels), closing the
  // duplication before.
  DuplicationOpening open(const ScreenRect& area);
  // What the open duplication has now, without waiting.
  DuplicatedLook look();
  void close();

 private:
  struct Device;
  struct Parts;

  // Empty when _device is ready for the adapter; else why not.
  std::string _make_device(IDXGIAdapter1& adapter);

  std::unique_ptr<Device> _device;  // kept from one duplication to the next while its adapter works
  std::unique_ptr<Parts> _parts;    // while open
};

}  // namespace zuva
