// The RAM left free for the transport heap: from the end of static data to the shared record at the
// top of RAM.
#pragma once

#include <cstddef>

void* heap_arena_base();
size_t heap_arena_size();
