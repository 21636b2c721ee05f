// The C library's system hooks and allocating pieces. This firmware gives the C library no heap:
// _sbrk refuses every request, so its malloc returns null. newlib's rand keeps its state in a block
// it mallocs on first use; it is replaced by the same generator with static state:
// next = next * 6364136223846793005 + 1 (64-bit), the result its upper half masked to RAND_MAX, the
// sequence starting as if srand(1) had been called.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
uint64_t g_next = 1;
}  // namespace

extern "C" {

void* _sbrk(ptrdiff_t) {
  errno = ENOMEM;
  return reinterpret_cast<void*>(-1);
}

void srand(unsigned seed) { g_next = seed; }

int rand() {
  g_next = g_next * 6364136223846793005ULL + 1U;
  return static_cast<int>((g_next >> 32) & RAND_MAX);
}

}  // extern "C"
