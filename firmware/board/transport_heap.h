// The constant-time heap over the RAM arena the linker leaves free: all memory of the transport.
#pragma once

#include <cstddef>

struct O1HeapInstance;

namespace board {
// Creates the heap with board::heapLock/heapUnlock as its critical section; false on failure.
bool transport_heap_init();
O1HeapInstance* transport_heap();
}  // namespace board
