#include "orvmemory.h"

#include <malloc.h>
#include <stdlib.h>

namespace {

// Enough for the desktop thread and a few busy clients to allocate side by side.
const int kMallocArenas = 4;

}  // namespace

void orvLimitMallocArenas() {
  if (getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
}

void orvReleaseFreeMemory() { malloc_trim(0); }
