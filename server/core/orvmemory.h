// How ORVEX keeps the C library's allocator from holding on to memory that clients no longer use.
#ifndef ORVMEMORY_H
#define ORVMEMORY_H

// Caps the allocator's arenas at start-up, before any thread runs. Every client brings two threads, and
// each thread that allocates would otherwise get an arena of its own that is never given back. An
// MALLOC_ARENA_MAX in the environment is left to decide.
void orvLimitMallocArenas();
// Gives free memory at the top of each arena back to the system (after the last client has left).
void orvReleaseFreeMemory();

#endif
