#include "orvmemory.h"

#include <malloc.h>
#include <stdlib.h>

namespace {

// Enough for the desktop thread and a few busy clients to allocate side by side.
const int kMallocArenas = 4;
// Blocks from this size up (a frame, a client's back buffer, an encoder's output) are mapped from the
// system for themselves and unmapped when freed. Without a fixed value the C library raises this limit
// to the size of the largest block freed so far, keeps the next frames in its arenas, and leaves up to
// twice that much free at the top of each arena: malloc_trim gives back the top of the main arena only,
// so after the last client megabytes of freed frames would stay resident.
const size_t kMmapThreshold = 256 * 1024;
// Free memory at the top of an arena beyond this goes back to the system when a block is freed.
const size_t kTrimThreshold = 1024 * 1024;

}  // namespace

void orvConfigureAllocator() {
  if (getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
  if (getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, (int)kMmapThreshold);
  if (getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) mallopt(M_TRIM_THRESHOLD, (int)kTrimThreshold);
}

void orvReleaseFreeMemory() { malloc_trim(0); }
