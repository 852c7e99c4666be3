// The process's heap and the system.
#pragma once

namespace velt::platform {

// Blocks of a megabyte or more come straight from the system and go back
// to it as soon as they are freed, whatever sizes were freed before (glibc
// would otherwise raise that bound to the largest block it ever freed, and
// keep every later one in its arenas). Call once, before threads start.
void give_large_blocks_back_at_once();

// Hands the memory the process freed back to the system, where the
// allocator would keep it for later (glibc keeps what each thread's arena
// freed, up to the largest peak it saw). It walks the allocator's free
// lists: for after large work, not after every request.
void give_back_free_memory();

}  // namespace velt::platform
