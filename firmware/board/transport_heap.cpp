/*
 * Keeps the single o1heap instance, built over the free RAM arena with the board's lock pair
 * passed as its critical-section hooks.
 */
#include "board/transport_heap.h"

#include "board/board.h"
#include "o1heap.h"
#include "platform/memory.h"

namespace board {

namespace {
O1HeapInstance* g_heap = nullptr;
void enter(const O1HeapInstance*) { heapLock(); }
void leave(const O1HeapInstance*) { heapUnlock(); }
}  // namespace

bool transport_heap_init() {
  g_heap = o1heapInit(heap_arena_base(), heap_arena_size(), enter, leave);
  return g_heap != nullptr;
}

// Null until transport_heap_init() has succeeded.
O1HeapInstance* transport_heap() { return g_heap; }

}  // namespace board
