/*
 * Exercises the heap through its public calls, on arenas set inside a larger pattern-filled
 * buffer. Each test builds its own arena and heap, then compares returned pointers and diagnostics
 * with expected values, often backed by the heap's own invariant check. Fixed cases pin down
 * rounding, refusals and hook calls, while two seeded random tests cover merging and long mixed
 * sequences.
 */
#include "o1heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardSize = 64;

// An arena inside a larger buffer whose margins must stay untouched.
class GuardedArena {
 public:
  // The extra O1HEAP_ALIGNMENT bytes pay for rounding up, which uses at most O1HEAP_ALIGNMENT - 1
  // of them, so neither margin falls below kGuardSize. The misalignment is added after rounding,
  // which puts the base exactly that far past a boundary.
  explicit GuardedArena(size_t size, size_t misalignment = 0) : storage_(size + 2 * kGuardSize + misalignment + O1HEAP_ALIGNMENT, kGuard) {
    auto address = reinterpret_cast<uintptr_t>(storage_.data()) + kGuardSize;
    address = (address + O1HEAP_ALIGNMENT - 1) / O1HEAP_ALIGNMENT * O1HEAP_ALIGNMENT + misalignment;
    base_ = reinterpret_cast<uint8_t*>(address);
    size_ = size;
    std::memset(base_, 0, size_);
  }
  void* base() const { return base_; }
  size_t size() const { return size_; }
  bool contains(const void* p, size_t n) const {
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= base_ && b + n <= base_ + size_;
  }
  // Scans all bytes outside the arena, including the slack left by rounding.
  bool guards_intact() const {
    const uint8_t* begin = storage_.data();
    const uint8_t* end = storage_.data() + storage_.size();
    const uint8_t* arena_begin = base_;
    const uint8_t* arena_end = base_ + size_;
    const auto is_guard = [](uint8_t b) { return b == kGuard; };
    return std::all_of(begin, arena_begin, is_guard) && std::all_of(arena_end, end, is_guard);
  }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

TEST(O1Heap, InitRejectsNullAndTooSmallArenas) {
  GuardedArena arena(4096);
  EXPECT_EQ(o1heapInit(nullptr, 4096, nullptr, nullptr), nullptr);
  // Sixteen bytes cannot hold even the instance record, let alone a fragment.
  EXPECT_EQ(o1heapInit(arena.base(), 16, nullptr, nullptr), nullptr);
  O1HeapInstance* heap = o1heapInit(arena.base(), arena.size(), nullptr, nullptr);
  ASSERT_NE(heap, nullptr);
  const O1HeapDiagnostics diag = o1heapGetDiagnostics(heap);
  EXPECT_GT(diag.capacity, arena.size() / 2);
  EXPECT_LE(diag.capacity, arena.size());
  EXPECT_EQ(diag.allocated, 0U);
  EXPECT_TRUE(o1heapDoInvariantsHold(heap));
}

TEST(O1Heap, MisalignedArenaStillGivesAlignedBlocksInside) {
  // The base lies 3 bytes past a boundary, so init has to skip forward to the next one, and the
  // usable space shrinks by that amount.
  GuardedArena arena(4096, 3);
  O1HeapInstance* heap = o1heapInit(arena.base(), arena.size(), nullptr, nullptr);
  ASSERT_NE(heap, nullptr);
  void* p = o1heapAllocate(heap, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % O1HEAP_ALIGNMENT, 0U);
  EXPECT_TRUE(arena.contains(p, 100));
  std::memset(p, 0x11, 100);
  o1heapFree(heap, p);
  EXPECT_TRUE(arena.guards_intact());
}

TEST(O1Heap, ZeroAndOversizedRequests) {
  GuardedArena arena(4096);
  O1HeapInstance* heap = o1heapInit(arena.base(), arena.size(), nullptr, nullptr);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(o1heapAllocate(heap, 0), nullptr);
  EXPECT_EQ(o1heapGetDiagnostics(heap).oom_count, 0U);
  EXPECT_EQ(o1heapAllocate(heap, 1U << 20), nullptr);
  // Adding the header to SIZE_MAX would wrap to a tiny size that the heap could serve, so this
  // request checks that the bound is tested before the addition.
  EXPECT_EQ(o1heapAllocate(heap, SIZE_MAX), nullptr);
  const O1HeapDiagnostics diag = o1heapGetDiagnostics(heap);
  EXPECT_EQ(diag.oom_count, 2U);
  EXPECT_EQ(diag.peak_request_size, SIZE_MAX);
  o1heapFree(heap, nullptr);  // ignored
  EXPECT_TRUE(o1heapDoInvariantsHold(heap));
}

TEST(O1Heap, RoundsToPowerOfTwoFragmentsAndCountsThem) {
  GuardedArena arena(8192);
  O1HeapInstance* heap = o1heapInit(arena.base(), arena.size(), nullptr, nullptr);
  ASSERT_NE(heap, nullptr);
  // One byte still takes the smallest fragment: header plus one alignment unit.
  void* a = o1heapAllocate(heap, 1);
  EXPECT_EQ(o1heapGetDiagnostics(heap).allocated, 2 * O1HEAP_ALIGNMENT);
  // Exactly filling a fragment's payload must not spill into the next size.
  void* b = o1heapAllocate(heap, 3 * O1HEAP_ALIGNMENT);
  // Three payload units plus the header make 4 units, a power of two already: 2 + 4 = 6. One byte
  // more rounds up to 8 units, giving the 14 below.
  EXPECT_EQ(o1heapGetDiagnostics(heap).allocated, 6 * O1HEAP_ALIGNMENT);
  void* c = o1heapAllocate(heap, 3 * O1HEAP_ALIGNMENT + 1);
  EXPECT_EQ(o1heapGetDiagnostics(heap).allocated, 14 * O1HEAP_ALIGNMENT);
  // This order covers the merge cases: b has two used neighbours and stays alone, a then absorbs b
  // on its right, and c joins free fragments on both sides.
  o1heapFree(heap, b);
  o1heapFree(heap, a);
  o1heapFree(heap, c);
  const O1HeapDiagnostics diag = o1heapGetDiagnostics(heap);
  EXPECT_EQ(diag.allocated, 0U);
  EXPECT_EQ(diag.peak_allocated, 14 * O1HEAP_ALIGNMENT);
  EXPECT_TRUE(o1heapDoInvariantsHold(heap));
}

// Filling the arena with small blocks and freeing them in any order must merge the pieces back,
// so that the largest block fits again.
TEST(O1Heap, FreedNeighboursMergeBack) {
  GuardedArena arena(16384);
  O1HeapInstance* heap = o1heapInit(arena.base(), arena.size(), nullptr, nullptr);
  ASSERT_NE(heap, nullptr);
  const size_t capacity = o1heapGetDiagnostics(heap).capacity;
  size_t largest = 1;
  while (largest * 2 <= capacity) {
    largest *= 2;
  }
  // With its header this request is exactly `largest` bytes, so it succeeds only if one free
  // fragment of at least that length exists again.
  const size_t largest_request = largest - O1HEAP_ALIGNMENT;

  std::mt19937 rng(1);
  for (int round = 0; round < 3; round++) {
    std::vector<void*> blocks;
    // Fills until the first refusal. Later requests might still have fitted, so the arena need not
    // be completely full.
    while (void* p = o1heapAllocate(heap, 1 + rng() % 200)) {
      blocks.push_back(p);
    }
    ASSERT_GT(blocks.size(), 20U);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (void* p : blocks) {
      o1heapFree(heap, p);
      // Checking after each free catches a broken link at the step that caused it.
      ASSERT_TRUE(o1heapDoInvariantsHold(heap));
    }
    void* big = o1heapAllocate(heap, largest_request);
    ASSERT_NE(big, nullptr) << "round " << round;
    o1heapFree(heap, big);
  }
  EXPECT_TRUE(arena.guards_intact());
}

int g_enter_count = 0;
int g_leave_count = 0;
const O1HeapInstance* g_hook_instance = nullptr;

// Equal counts on entry mean that no section is open. The instance is remembered so that
// count_leave can check that both hooks received the same one.
void count_enter(const O1HeapInstance* handle) {
  EXPECT_EQ(g_enter_count, g_leave_count) << "nested critical section";
  g_enter_count++;
  g_hook_instance = handle;
}
void count_leave(const O1HeapInstance* handle) {
  g_leave_count++;
  EXPECT_EQ(handle, g_hook_instance);
}

TEST(O1Heap, EveryOperationRunsInsideTheCriticalSection) {
  GuardedArena arena(4096);
  O1HeapInstance* heap = o1heapInit(arena.base(), arena.size(), count_enter, count_leave);
  ASSERT_NE(heap, nullptr);
  // Clears the globals so that the totals below cover just the four calls that follow, each of
  // which should enter and leave once.
  g_enter_count = g_leave_count = 0;
  void* p = o1heapAllocate(heap, 10);
  o1heapFree(heap, p);
  (void)o1heapGetDiagnostics(heap);
  (void)o1heapDoInvariantsHold(heap);
  EXPECT_EQ(g_enter_count, 4);
  EXPECT_EQ(g_leave_count, 4);
  EXPECT_EQ(g_hook_instance, heap);
}

// Random allocate/free against a model: blocks never overlap, stay inside the arena, keep their
// contents, and the counters match the fragments handed out.
TEST(O1Heap, RandomSequencesKeepBlocksDisjointAndCountersExact) {
  GuardedArena arena(32768);
  O1HeapInstance* heap = o1heapInit(arena.base(), arena.size(), nullptr, nullptr);
  ASSERT_NE(heap, nullptr);
  struct Block {
    uint8_t* p;
    size_t size;
    uint8_t fill;
  };
  std::vector<Block> live;
  std::mt19937 rng(6);
  uint64_t expected_oom = 0;
  for (int step = 0; step < 20000; step++) {
    // About two steps in three allocate, which drives the heap to exhaustion. An empty list forces
    // an allocation, so the modulo by live.size() below never divides by zero.
    if (live.empty() || rng() % 3 != 0) {
      // About a quarter of the requests range up to 3000 bytes and the rest up to 100, which mixes
      // fragment sizes and encourages fragmentation.
      const size_t size = 1 + (rng() % 4 == 0 ? rng() % 3000 : rng() % 100);
      auto* p = static_cast<uint8_t*>(o1heapAllocate(heap, size));
      if (p == nullptr) {
        expected_oom++;
        continue;
      }
      ASSERT_TRUE(arena.contains(p, size));
      const auto fill = static_cast<uint8_t>(rng());
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
    } else {
      const size_t index = rng() % live.size();
      const Block b = live[index];
      // Each block is filled with its own random byte, so a write from an overlapping block shows
      // up here unless both fills happen to be equal.
      ASSERT_TRUE(std::all_of(b.p, b.p + b.size, [&](uint8_t v) { return v == b.fill; })) << "block overwritten";
      o1heapFree(heap, b.p);
      live.erase(live.begin() + static_cast<ptrdiff_t>(index));
    }
    if (step % 97 == 0) {
      ASSERT_TRUE(o1heapDoInvariantsHold(heap));
    }
  }
  // Sizes are at least 1, so every null result must have been counted as out of memory.
  EXPECT_EQ(o1heapGetDiagnostics(heap).oom_count, expected_oom);
  EXPECT_GT(expected_oom, 0U);  // the sequence did reach exhaustion
  for (const Block& b : live) {
    o1heapFree(heap, b.p);
  }
  EXPECT_EQ(o1heapGetDiagnostics(heap).allocated, 0U);
  EXPECT_TRUE(o1heapDoInvariantsHold(heap));
  EXPECT_TRUE(arena.guards_intact());
}

}  // namespace
