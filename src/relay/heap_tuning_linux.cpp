#include "relay/heap_tuning.hpp"

#include <malloc.h>

#include "shared/log.hpp"

namespace zuva {
namespace {

// Messages up to this size come from the heap rather than from a mapping of their own, which is
// unmapped again when freed. Covers the largest message the relay takes (10 MiB).
constexpr int MMAP_THRESHOLD = 16 * 1024 * 1024;
// Free memory at the top of a heap is given back only past this much: a few dozen frames.
constexpr int TRIM_THRESHOLD = 64 * 1024 * 1024;

}  // namespace

void keep_freed_frame_memory() {
  if (mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD) == 0 || mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD) == 0) {
    log_warning("Could not tune the allocator for frame buffers; frames cost more system time");
  }
}

}  // namespace zuva
