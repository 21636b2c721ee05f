// Constant-time deterministic heap over a caller-supplied arena.
//
// Every allocation is rounded up to a power-of-two fragment (header included). Free fragments sit
// in one list per power of two and a bit mask marks the non-empty lists, so allocate and free
// are O(1): a few bit operations, a split on allocation and at most two merges on free, with no
// loop over fragments. The price is rounding (up to half of a fragment unused) and fragmentation:
// a request may fail while more bytes than it needs are free in pieces, so size the arena with a
// margin and watch the diagnostics.
//
// Thread safety: every entry point runs its work between the two critical-section hooks given to
// o1heapInit, so the heap may be shared with interrupt handlers if the hooks mask them. Null
// hooks mean no locking.
#pragma once

#include <cstddef>
#include <cstdint>

// Alignment of every returned pointer and of the fragment headers. Also the per-allocation
// overhead: a request of N bytes takes the smallest power of two that holds N + O1HEAP_ALIGNMENT.
#define O1HEAP_ALIGNMENT (sizeof(void*) * 4U)

struct O1HeapInstance;

// Critical-section hook; receives the instance it guards.
typedef void (*O1HeapHook)(const O1HeapInstance* handle);

struct O1HeapDiagnostics {
  size_t capacity;           // bytes available for fragments (arena less the instance, aligned)
  size_t allocated;          // bytes held by allocated fragments, headers and rounding included
  size_t peak_allocated;     // highest value of `allocated` since init
  size_t peak_request_size;  // largest amount ever requested, successful or not
  uint64_t oom_count;        // requests that could not be served (a zero-byte request is not one)
};

// Sets up a heap in [base, base + size). The instance record is placed at the start of the arena;
// a misaligned base is rounded up (the skipped bytes are unused). Returns null if base is null or
// the arena cannot hold the instance and one smallest fragment. O(number of bins). Not ISR-safe
// (call once at start-up). The arena must stay valid and untouched by others for the heap's life.
O1HeapInstance* o1heapInit(void* base, size_t size, O1HeapHook critical_section_enter, O1HeapHook critical_section_leave);

// Returns a pointer aligned to O1HEAP_ALIGNMENT to at least `amount` usable bytes, or null when
// `amount` is 0 or no free fragment is large enough (then oom_count grows). O(1). ISR-safe if the
// hooks make it so.
void* o1heapAllocate(O1HeapInstance* handle, size_t amount);

// Returns a block obtained from o1heapAllocate of the same instance; null is ignored. Passing any
// other pointer, or freeing twice, corrupts the heap. O(1). ISR-safe if the hooks make it so.
void o1heapFree(O1HeapInstance* handle, void* pointer);

// Snapshot of the counters, taken inside the critical section. O(1).
O1HeapDiagnostics o1heapGetDiagnostics(const O1HeapInstance* handle);

// Checks the free-list bookkeeping and the counters: every listed fragment is free and sized for
// its bin, the bit mask matches the lists, the counters are consistent. Walks the free lists, so
// it costs O(free fragments); meant for tests, fuzzing and periodic self-checks, not hot paths.
bool o1heapDoInvariantsHold(const O1HeapInstance* handle);
