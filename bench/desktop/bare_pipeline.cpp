/*
 * Maps one shared-memory image at construction, which every grab overwrites, so a frame's pixels
 * last only until the next call. run() hashes that image through grab_and_digest() and then
 * compresses the same pixels into one preallocated buffer, overwriting the previous JPEG.
 */
#include "bare_pipeline.hpp"

#include <unistd.h>

#include <stdexcept>

#include <openssl/evp.h>

#include "client/capture/frame_encoding.hpp"

namespace zuva::bench {

BarePipeline::BarePipeline(int width, int height, const std::string& display_name)
    : _display(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str())) {
  if (_display == nullptr) throw std::runtime_error("cannot open display " + display_name);
  const int screen = DefaultScreen(_display);
  _image = XShmCreateImage(_display, DefaultVisual(_display, screen), DefaultDepth(_display, screen), ZPixmap, nullptr,
                           &_shm, width, height);
  _shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(_image->bytes_per_line) * height, IPC_CREAT | 0600);
  _shm.shmaddr = _image->data = static_cast<char*>(shmat(_shm.shmid, nullptr, 0));
  XShmAttach(_display, &_shm);
  XSync(_display, False);
  // XSync has made the server process the attach by now, so marking the segment for removal is
  // harmless: the kernel frees it once both sides have detached, even if this process dies without
  // its destructor.
  shmctl(_shm.shmid, IPC_RMID, nullptr);
  // Worst-case JPEG size for 4:2:0, which lets run() forbid reallocation.
  _capacity = tjBufSize(width, height, TJSAMP_420);
  _buffer = tjAlloc(static_cast<int>(_capacity));
}

BarePipeline::~BarePipeline() {
  XShmDetach(_display, &_shm);
  XSync(_display, False);
  shmdt(_shm.shmaddr);
  XDestroyImage(_image);
  XCloseDisplay(_display);
  tjFree(_buffer);
  tjDestroy(_jpeg);
}

unsigned int BarePipeline::grab_and_digest() {
  XShmGetImage(_display, DefaultRootWindow(_display), _image, 0, 0, AllPlanes);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(_image->data, static_cast<std::size_t>(_image->bytes_per_line) * _image->height, digest, &length,
             EVP_md5(), nullptr);
  return digest[0];
}

unsigned long BarePipeline::run() {
  grab_and_digest();
  // tjCompress2 overwrites size with the JPEG's length, so it gets a copy and _capacity stays
  // intact.
  unsigned long size = _capacity;
  tjCompress2(_jpeg, reinterpret_cast<unsigned char*>(_image->data), _image->width, _image->bytes_per_line,
              _image->height, TJPF_BGRX, &_buffer, &size, TJSAMP_420, zuva::JPEG_QUALITY,
              TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
  return size;
}

}  // namespace zuva::bench
