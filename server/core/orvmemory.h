// How ORVEX keeps the C library's allocator from holding on to memory that clients no longer use.
#ifndef ORVMEMORY_H
#define ORVMEMORY_H

// Sets the allocator up at start-up, before any thread runs. It caps the arenas: every client brings two
// threads, and each thread that allocates would otherwise get an arena of its own that is never given
// back. It fixes the sizes from which blocks are mapped on their own and from which free memory at the
// top of an arena is given back, so that frame-sized buffers of clients that left do not stay resident.
// A value set in the environment (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_) is
// left to decide.
void orvConfigureAllocator();
// Gives free memory back to the system (after the last client has left).
void orvReleaseFreeMemory();

#endif
