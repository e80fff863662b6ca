#include "client/gui/picture_display.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "client/gui/bgra_copy.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

int note_x_error(ClientData failed, XErrorEvent*) {
  *static_cast<bool*>(failed) = true;
  return 0;
}

// Where a channel's 8 bits sit in a 32-bit pixel's bytes, or -1 when its mask is not one whole byte.
int byte_of(unsigned long mask, int byte_order) {
  if (mask == 0 || std::popcount(mask) != 8) return -1;
  const int shift = std::countr_zero(mask);
  if (shift % 8 != 0 || shift > 24) return -1;
  return byte_order == LSBFirst ? shift / 8 : 3 - shift / 8;
}

// A channel at a mask of any width: the top bits of the byte, shifted into place.
unsigned long place(std::uint8_t value, unsigned long mask) {
  const int bits = std::popcount(mask);
  const int shift = std::countr_zero(mask);
  return bits >= 8 ? static_cast<unsigned long>(value) << (shift + bits - 8)
                   : static_cast<unsigned long>(value >> (8 - bits)) << shift;
}

}  // namespace

struct PictureDisplay::State {
  Display* display = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  bool shared_memory = false;  // the server takes our pixels from shared memory (MIT-SHM)
  XShmSegmentInfo segment{};
  XImage* image = nullptr;      // the whole picture's size, in the visual's layout
  unsigned long last_put = 0;   // request number of the latest shared put
  int red = -1, green = -1, blue = -1;  // byte offsets of 8-bit channels in 32-bit pixels, or -1

  ~State() {
    release_image();
    if (gc != nullptr) XFreeGC(display, gc);
  }

  void release_image() {
    if (image == nullptr) return;
    if (shared_memory) {
      // The server may still be reading the segment for an earlier put.
      XShmDetach(display, &segment);
      XSync(display, False);
      shmdt(segment.shmaddr);
      image->data = nullptr;
    }
    XDestroyImage(image);
    image = nullptr;
  }

  // A shared image of this size, or null (with the reason logged) when the server cannot take one:
  // no MIT-SHM, or a server on another machine, whose attach fails.
  XImage* shared_image(int width, int height) {
    XImage* made = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &segment, width, height);
    if (made == nullptr) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(made->bytes_per_line) * height;
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
      log_warning("No shared memory for the picture (%s): it is sent over the X connection", std::strerror(errno));
      XDestroyImage(made);
      return nullptr;
    }
    segment.shmaddr = made->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = True;
    bool failed = segment.shmaddr == reinterpret_cast<char*>(-1);
    if (!failed) {
      Tk_ErrorHandler handler = Tk_CreateErrorHandler(display, -1, -1, -1, note_x_error, &failed);
      XShmAttach(display, &segment);
      XSync(display, False);
      Tk_DeleteErrorHandler(handler);
    }
    // Marked for removal at once: it goes away with the last detach, even if the program dies.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (failed) {
      log_info("The X server cannot attach shared memory: the picture is sent over the X connection");
      if (segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
      made->data = nullptr;
      XDestroyImage(made);
      return nullptr;
    }
    return made;
  }

  XImage* plain_image(int width, int height) {
    XImage* made = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (made == nullptr) throw std::runtime_error("XCreateImage failed");
    made->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(made->bytes_per_line) * height));
    if (made->data == nullptr) {
      XDestroyImage(made);
      throw std::runtime_error("No memory for a " + std::to_string(width) + "x" + std::to_string(height) + " picture");
    }
    return made;
  }

  void make_image(int width, int height) {
    if (image != nullptr && image->width == width && image->height == height) return;
    release_image();
    if (shared_memory) {
      image = shared_image(width, height);
      shared_memory = image != nullptr;
    }
    if (image == nullptr) image = plain_image(width, height);
    const bool whole_bytes = image->bits_per_pixel == 32;
    red = whole_bytes ? byte_of(image->red_mask, image->byte_order) : -1;
    green = whole_bytes ? byte_of(image->green_mask, image->byte_order) : -1;
    blue = whole_bytes ? byte_of(image->blue_mask, image->byte_order) : -1;
  }

  void convert(const RgbaImage& pixels, const PixelArea& area) {
    if (red == 2 && green == 1 && blue == 0) {
      copy_as_bgra(pixels, area, reinterpret_cast<std::uint8_t*>(image->data), image->bytes_per_line);
    } else if (red >= 0 && green >= 0 && blue >= 0) {
      for (int y = area.top; y < area.top + area.height; ++y) {
        const std::uint8_t* in = pixels.row(y) + 4 * area.left;
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(image->data) +
                            static_cast<std::size_t>(y) * image->bytes_per_line + 4 * area.left;
        for (int x = 0; x < area.width; ++x, in += 4, out += 4) {
          std::memset(out, 0, 4);
          out[red] = in[0], out[green] = in[1], out[blue] = in[2];
        }
      }
    } else {
      // Other depths (16-bit, 30-bit colour): Xlib packs each pixel.
      for (int y = area.top; y < area.top + area.height; ++y) {
        const std::uint8_t* in = pixels.row(y) + 4 * area.left;
        for (int x = area.left; x < area.left + area.width; ++x, in += 4) {
          XPutPixel(image, x, y, place(in[0], image->red_mask) | place(in[1], image->green_mask) |
                                     place(in[2], image->blue_mask));
        }
      }
    }
  }
};

PictureDisplay::PictureDisplay(Tk_Window window) : _state(std::make_unique<State>()) {
  _state->display = Tk_Display(window);
  _state->visual = Tk_Visual(window);
  _state->depth = Tk_Depth(window);
  _state->shared_memory = XShmQueryExtension(_state->display);
  if (!_state->shared_memory) log_info("The X server has no MIT-SHM: the picture is sent over the X connection");
}

PictureDisplay::~PictureDisplay() = default;

void PictureDisplay::draw(const RgbaImage& pixels, const PixelArea& area, Drawable drawable, int x, int y) {
  State& s = *_state;
  if (s.gc == nullptr) s.gc = XCreateGC(s.display, drawable, 0, nullptr);
  // The server reads a shared image when it handles the put: wait until it has read the last one
  // before writing over it.
  if (s.shared_memory && s.image != nullptr && LastKnownRequestProcessed(s.display) < s.last_put) {
    XSync(s.display, False);
  }
  s.make_image(pixels.width, pixels.height);
  s.convert(pixels, area);
  if (s.shared_memory) {
    XShmPutImage(s.display, drawable, s.gc, s.image, area.left, area.top, x, y, area.width, area.height, False);
    s.last_put = NextRequest(s.display) - 1;
  } else {
    XPutImage(s.display, drawable, s.gc, s.image, area.left, area.top, x, y, area.width, area.height);
  }
}

}  // namespace zuva
