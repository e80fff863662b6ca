// How the relay's process allocator treats the big buffers of frames. Called once by main, before
// any other thread starts.
#pragma once

namespace zuva {

// Every forwarded frame is a buffer of a few hundred KiB, allocated by the thread that read it and
// freed by whichever thread last held it. Left to its defaults the allocator hands memory back to
// the system on such frees (one madvise per frame, and with it a TLB flush on every core the relay
// runs on); this keeps freed memory for the next frames instead.
void keep_freed_frame_memory();

}  // namespace zuva
