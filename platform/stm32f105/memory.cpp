// The transport arena: from the end of static data to the shared record, as the linker lays them.
#include "platform/memory.h"

#include <cstdint>

extern "C" uint8_t __heap_base__[];
extern "C" uint8_t __heap_end__[];

void* heap_arena_base() { return __heap_base__; }
size_t heap_arena_size() { return static_cast<size_t>(__heap_end__ - __heap_base__); }
