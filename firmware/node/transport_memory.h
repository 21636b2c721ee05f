// The transport's memory: the constant-time heap over the board's arena (board/transport_heap.h).
// Safe from any context: the heap's critical section is the kernel lock with status save.
#pragma once

#include <cstddef>

#include "canard.h"

namespace board {
void* allocate(size_t size);  // null when the arena is exhausted
void deallocate(void* pointer);
}  // namespace board

void* canardAllocate(CanardInstance* instance, size_t amount);
void canardFree(CanardInstance* instance, void* pointer);
