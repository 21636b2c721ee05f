/*
 * Carves blocks out of the arena by splitting free fragments and joins them again on release.
 * Address-order links in each header connect physical neighbours, while free fragments also sit in
 * a size bin. Allocation finds a bin through the bit mask, unlists its head, cuts off the surplus
 * and returns the address just past the header; freeing steps back to that header, absorbs free
 * neighbours and lists the result. A fragment must leave its bin before its size changes, because
 * the bin is recomputed from the size. Two free fragments are never adjacent, so one look to each
 * side is enough.
 */
#include "o1heap.h"

#include <bit>
#include <climits>

namespace {

constexpr size_t kAlignment = O1HEAP_ALIGNMENT;
// Header plus one alignment unit, 64 bytes with 8-byte pointers. Fragment sizes are multiples of
// this, so a split leaves either nothing or a piece that can stand alone.
constexpr size_t kFragmentSizeMin = kAlignment * 2U;
constexpr size_t kNumBins = sizeof(size_t) * CHAR_BIT;

struct Fragment;

// Physical neighbours in address order, so that a freed fragment can merge with both.
struct FragmentHeader {
  Fragment* next;
  Fragment* prev;
  size_t size;  // whole fragment, header included; a power of two while allocated
  bool used;
};

// A free fragment also carries its links in the bin it is listed in.
struct Fragment {
  FragmentHeader header;
  // These links occupy the start of the payload, so they mean something only while the fragment is
  // listed; user data overwrites them afterwards.
  Fragment* next_free;
  Fragment* prev_free;
};

static_assert(sizeof(FragmentHeader) <= kAlignment, "the header must fit in the alignment unit");
static_assert(sizeof(Fragment) <= kFragmentSizeMin, "a free fragment must fit in the smallest one");
static_assert(std::has_single_bit(kAlignment), "alignment must be a power of two");

}  // namespace

struct O1HeapInstance {
  Fragment* bins[kNumBins];  // bin i lists free fragments of [min * 2^i, min * 2^(i+1)) bytes
  // Bit i is set exactly when bins[i] is non-null; bin_insert and bin_remove keep the two in step.
  size_t nonempty_bin_mask;
  O1HeapHook critical_section_enter;
  O1HeapHook critical_section_leave;
  O1HeapDiagnostics diagnostics;
};

namespace {

constexpr size_t kInstanceSizePadded = (sizeof(O1HeapInstance) + kAlignment - 1U) & ~(kAlignment - 1U);

// Holds the lock for a scope. The destructor runs after the return value is built, so
// o1heapGetDiagnostics copies the counters while still locked.
class CriticalSection {
 public:
  explicit CriticalSection(const O1HeapInstance* handle) : handle_(handle) {
    if (handle_->critical_section_enter != nullptr) {
      handle_->critical_section_enter(handle_);
    }
  }
  ~CriticalSection() {
    if (handle_->critical_section_leave != nullptr) {
      handle_->critical_section_leave(handle_);
    }
  }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  const O1HeapInstance* handle_;
};

// floor(log2(size / min)) for a size that is a non-zero multiple of the minimum.
size_t bin_index(size_t size) { return static_cast<size_t>(std::bit_width(size / kFragmentSizeMin)) - 1U; }

void bin_insert(O1HeapInstance* handle, Fragment* fragment) {
  // With a 64-byte minimum, 192 bytes gives 192 / 64 = 3, bit width 2, hence bin 1.
  const size_t index = bin_index(fragment->header.size);
  fragment->next_free = handle->bins[index];
  fragment->prev_free = nullptr;
  if (handle->bins[index] != nullptr) {
    handle->bins[index]->prev_free = fragment;
  }
  handle->bins[index] = fragment;
  // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): fragments are never below the minimum size
  handle->nonempty_bin_mask |= size_t{1} << index;
}

// The size must be the one used at insertion, or the wrong head and mask bit change. A null
// prev_free marks the head of the list.
void bin_remove(O1HeapInstance* handle, Fragment* fragment) {
  const size_t index = bin_index(fragment->header.size);
  if (fragment->prev_free != nullptr) {
    fragment->prev_free->next_free = fragment->next_free;
  } else {
    handle->bins[index] = fragment->next_free;
  }
  if (fragment->next_free != nullptr) {
    fragment->next_free->prev_free = fragment->prev_free;
  }
  if (handle->bins[index] == nullptr) {
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): fragments are never below the minimum size
    handle->nonempty_bin_mask &= ~(size_t{1} << index);
  }
}

// Links `right` after `left` in address order.
void link_neighbours(Fragment* left, Fragment* right) {
  left->header.next = right;
  if (right != nullptr) {
    right->header.prev = left;
  }
}

// Cuts the tail beyond `size` off an unlisted fragment and lists the tail as free.
void split(O1HeapInstance* handle, Fragment* fragment, size_t size) {
  const size_t leftover = fragment->header.size - size;
  if (leftover < kFragmentSizeMin) {
    return;
  }
  auto* tail = reinterpret_cast<Fragment*>(reinterpret_cast<uint8_t*>(fragment) + size);
  tail->header.size = leftover;
  tail->header.used = false;
  // Done first because the next call overwrites the fragment's `next`. The tail needs no merge:
  // the old successor is in use or null.
  link_neighbours(tail, fragment->header.next);
  link_neighbours(fragment, tail);
  fragment->header.size = size;
  bin_insert(handle, tail);
}

// Absorbs `right`, the physical successor of `left`, into `left`; neither may be listed in a bin.
void merge_into(Fragment* left, Fragment* right) {
  left->header.size += right->header.size;
  link_neighbours(left, right->header.next);
}

bool is_free(const Fragment* fragment) { return fragment != nullptr && !fragment->header.used; }

// Expects a power of two no smaller than the minimum. For 256 bytes (bin 2) the mask clears bits 0
// and 1, whose bins hold only shorter fragments; the lowest bit left names the smallest suitable
// bin, and its head fits without a search.
Fragment* take_fragment(O1HeapInstance* handle, size_t fragment_size) {
  const size_t optimal_bin = bin_index(fragment_size);
  // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): callers ask for at least the minimum size
  const size_t candidates = handle->nonempty_bin_mask & ~((size_t{1} << optimal_bin) - 1U);
  if (candidates == 0U) {
    return nullptr;
  }
  // Every fragment of a bin at or above the optimal one is at least fragment_size long.
  Fragment* const fragment = handle->bins[std::countr_zero(candidates)];
  bin_remove(handle, fragment);
  split(handle, fragment, fragment_size);
  fragment->header.used = true;
  return fragment;
}

void note_allocation(O1HeapDiagnostics& diag, size_t fragment_size) {
  diag.allocated += fragment_size;
  if (diag.allocated > diag.peak_allocated) {
    diag.peak_allocated = diag.allocated;
  }
}

}  // namespace

O1HeapInstance* o1heapInit(void* base, size_t size, O1HeapHook critical_section_enter, O1HeapHook critical_section_leave) {
  if (base == nullptr) {
    return nullptr;
  }
  const auto address = reinterpret_cast<uintptr_t>(base);
  // With 32-byte alignment, an address 3 past a boundary skips 29 bytes; the outer modulo turns 32
  // into 0 for an aligned base.
  const size_t skip = (kAlignment - (address % kAlignment)) % kAlignment;
  if (size < skip + kInstanceSizePadded + kFragmentSizeMin) {
    return nullptr;
  }
  auto* const bytes = static_cast<uint8_t*>(base);
  auto* const handle = reinterpret_cast<O1HeapInstance*>(bytes + skip);
  *handle = O1HeapInstance{};
  handle->critical_section_enter = critical_section_enter;
  handle->critical_section_leave = critical_section_leave;

  size_t capacity = (size - skip - kInstanceSizePadded) & ~(kFragmentSizeMin - 1U);
  // The highest power of two a size_t can hold. Capping the capacity here means that rounding up a
  // request that passes the capacity check cannot overflow.
  constexpr size_t kFragmentSizeMax = (SIZE_MAX >> 1U) + 1U;
  if (capacity > kFragmentSizeMax) {
    capacity = kFragmentSizeMax;
  }
  auto* const root = reinterpret_cast<Fragment*>(bytes + skip + kInstanceSizePadded);
  root->header = FragmentHeader{nullptr, nullptr, capacity, false};
  bin_insert(handle, root);
  handle->diagnostics.capacity = capacity;
  return handle;
}

void* o1heapAllocate(O1HeapInstance* handle, size_t amount) {
  if (handle == nullptr || amount == 0U) {
    return nullptr;
  }
  const CriticalSection lock(handle);
  O1HeapDiagnostics& diag = handle->diagnostics;
  if (amount > diag.peak_request_size) {
    diag.peak_request_size = amount;
  }
  Fragment* fragment = nullptr;
  // Comparing before the header is added keeps the sum from wrapping for amounts near SIZE_MAX.
  if (amount <= diag.capacity - kAlignment) {
    const size_t wanted = amount + kAlignment;
    // With 32-byte alignment, 100 bytes become 132 and then 256. Rounding can pass the capacity,
    // hence the test that follows.
    const size_t fragment_size = wanted <= kFragmentSizeMin ? kFragmentSizeMin : std::bit_ceil(wanted);
    if (fragment_size <= diag.capacity) {
      fragment = take_fragment(handle, fragment_size);
    }
  }
  if (fragment == nullptr) {
    diag.oom_count++;
    return nullptr;
  }
  note_allocation(diag, fragment->header.size);
  return reinterpret_cast<uint8_t*>(fragment) + kAlignment;
}

void o1heapFree(O1HeapInstance* handle, void* pointer) {
  if (handle == nullptr || pointer == nullptr) {
    return;
  }
  const CriticalSection lock(handle);
  auto* fragment = reinterpret_cast<Fragment*>(static_cast<uint8_t*>(pointer) - kAlignment);
  fragment->header.used = false;
  // Has to precede the merges: afterwards `fragment` may be the previous one, with a larger size
  // than was allocated.
  handle->diagnostics.allocated -= fragment->header.size;

  // `next` stays valid if the fragment is merged into `prev`, since that only redirects the back
  // link of `next`.
  Fragment* const prev = fragment->header.prev;
  Fragment* const next = fragment->header.next;
  if (is_free(prev)) {
    bin_remove(handle, prev);
    merge_into(prev, fragment);
    fragment = prev;
  }
  if (is_free(next)) {
    bin_remove(handle, next);
    merge_into(fragment, next);
  }
  bin_insert(handle, fragment);
}

O1HeapDiagnostics o1heapGetDiagnostics(const O1HeapInstance* handle) {
  const CriticalSection lock(handle);
  return handle->diagnostics;
}

namespace {

bool bin_holds(const Fragment* list, size_t index) {
  const size_t low = kFragmentSizeMin << index;
  for (const Fragment* f = list; f != nullptr; f = f->next_free) {
    const size_t size = f->header.size;
    const bool linked = f->next_free == nullptr || f->next_free->prev_free == f;
    // Halving the size tests the bin's upper bound without doubling `low`, which would wrap for
    // the largest fragments.
    if (f->header.used || size < low || (size / 2U) >= low || size % kFragmentSizeMin != 0U || !linked) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool o1heapDoInvariantsHold(const O1HeapInstance* handle) {
  const CriticalSection lock(handle);
  for (size_t i = 0; i < kNumBins; i++) {
    const bool marked = (handle->nonempty_bin_mask & (size_t{1} << i)) != 0U;
    if (marked != (handle->bins[i] != nullptr) || !bin_holds(handle->bins[i], i)) {
      return false;
    }
    if (handle->bins[i] != nullptr && handle->bins[i]->prev_free != nullptr) {
      return false;
    }
  }
  const O1HeapDiagnostics& diag = handle->diagnostics;
  return diag.allocated <= diag.capacity && diag.allocated % kFragmentSizeMin == 0U && diag.peak_allocated >= diag.allocated &&
         diag.peak_allocated <= diag.capacity && diag.capacity >= kFragmentSizeMin;
}
