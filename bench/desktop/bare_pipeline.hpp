// The host's frame work written out plainly, as the yardstick the benchmarks hold the product
// against: XShmGetImage of the screen's top-left width x height, MD5 of the pixels and tjCompress2
// with the product's settings. One thread; the display connection is its own.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>
#include <string>

#include <turbojpeg.h>
// Xlib's macros must come after any Boost.JSON header of the includer.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace zuva::bench {

class BarePipeline {
 public:
  // display_name: "" for $DISPLAY.
  BarePipeline(int width, int height, const std::string& display_name = {});
  ~BarePipeline();
  BarePipeline(const BarePipeline&) = delete;
  BarePipeline& operator=(const BarePipeline&) = delete;

  // Grab and digest only; returns a byte of the digest so the work cannot be skipped.
  unsigned int grab_and_digest();
  // Grab, digest and encode; returns the JPEG's size.
  unsigned long run();
  // The JPEG of the last run().
  const unsigned char* jpeg() const { return _buffer; }

 private:
  Display* _display;
  XShmSegmentInfo _shm{};
  XImage* _image;
  tjhandle _jpeg = tjInitCompress();
  unsigned char* _buffer;
  unsigned long _capacity;
};

}  // namespace zuva::bench
