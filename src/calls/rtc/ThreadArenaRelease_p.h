#pragma once

// What a thread of the engine freed goes back to the system, whatever the rest of the process did
// to the allocator before.
//
// The C library keeps each thread's freed memory in an arena of that thread and gives the free space
// at the arena's top back only once it exceeds its trim threshold; it raises that threshold to twice
// the largest mapped block freed so far (up to 64 MiB), and malloc_trim() never touches another
// arena's top. Once anything in the process (a large picture, a codec's state) has freed a big
// block, every engine thread kept tens of megabytes after each call. No process-wide setting is
// changed here: the arena's top is grown past the highest threshold with blocks below the lowest mmap
// threshold (address space, not memory: only their headers are written) and freed at once, so the
// library trims the whole top itself; the free blocks inside the arena are then given back as well.

// Gives the calling thread's free arena memory back now. Costs some milliseconds: for a thread that
// is done with a call's media, not for one that makes pictures.
void releaseThreadArena();

// The same, once the calling thread ends (after its other thread-local objects are gone).
void releaseThreadArenaAtExit();
