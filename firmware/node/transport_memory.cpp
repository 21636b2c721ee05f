/*
 * Routes the transport's allocations and the node's payload releases to one heap, so
 * board::deallocate can free what canardAllocate returned.
 */
#include "node/transport_memory.h"

#include "board/transport_heap.h"
#include "o1heap.h"

namespace board {
void* allocate(size_t size) { return o1heapAllocate(transport_heap(), size); }
void deallocate(void* pointer) { o1heapFree(transport_heap(), pointer); }
}  // namespace board

void* canardAllocate(CanardInstance*, size_t amount) { return board::allocate(amount); }
void canardFree(CanardInstance*, void* pointer) { board::deallocate(pointer); }
