// Random allocate/free sequences over a small arena. Every block is filled and checked before it
// is freed, the invariants are checked after every step, and at the end everything must be
// returned. The arena is an exact-size heap buffer, so ASan sees any access outside it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "o1heap.h"

namespace {

struct Block {
  uint8_t* p;
  size_t size;
  uint8_t fill;
};

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const size_t arena_size = 256U + ((size_t{data[0]} << 8U) | data[1]) % 16384U;
  std::vector<uint8_t> arena(arena_size);
  O1HeapInstance* heap = o1heapInit(arena.data(), arena.size(), nullptr, nullptr);
  if (heap == nullptr) {
    check(arena_size < 1024U);  // only an arena too small for the instance record may be refused
    return 0;
  }
  std::vector<Block> live;
  for (size_t i = 2; i + 1 < size; i += 2) {
    const uint16_t word = static_cast<uint16_t>((data[i] << 8U) | data[i + 1]);
    if ((word & 0x8000U) == 0U || live.empty()) {
      const size_t amount = word & 0x1FFFU;
      auto* p = static_cast<uint8_t*>(o1heapAllocate(heap, amount));
      if (p != nullptr) {
        check(amount > 0);
        const auto fill = static_cast<uint8_t>(i);
        std::memset(p, fill, amount);
        live.push_back({p, amount, fill});
      }
    } else {
      const size_t index = word % live.size();
      const Block b = live[index];
      for (size_t k = 0; k < b.size; k++) {
        check(b.p[k] == b.fill);
      }
      o1heapFree(heap, b.p);
      live[index] = live.back();
      live.pop_back();
    }
    check(o1heapDoInvariantsHold(heap));
  }
  for (const Block& b : live) {
    o1heapFree(heap, b.p);
  }
  check(o1heapGetDiagnostics(heap).allocated == 0U);
  check(o1heapDoInvariantsHold(heap));
  return 0;
}
