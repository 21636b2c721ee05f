// Host figures of the transport: frames pushed and accepted per second, and the arena cost of
// sessions, pending transfers and queued frames, measured with the firmware's heap over an arena
// of the firmware's size. Prints figures only; nothing here passes or fails.
#include <chrono>
#include <cstdio>
#include <vector>

#include "canard.h"
#include "o1heap.h"

namespace {

constexpr size_t kArenaBytes = 37937;  // the firmware's transport arena

// Every Bench initialises its heap over these same bytes, so only one may be in use at a time.
// o1heap needs the start aligned to O1HEAP_ALIGNMENT.
alignas(O1HEAP_ALIGNMENT) uint8_t g_arena[kArenaBytes];

// libcanard passes its callbacks only the instance, so the heap travels in user_reference, which
// must be set before the first push or accept. When the heap is full the null result comes back
// from libcanard as a negative error, and the fill loops stop on it.
void* bench_allocate(CanardInstance* ins, size_t amount) {
  return o1heapAllocate(static_cast<O1HeapInstance*>(ins->user_reference), amount);
}
void bench_free(CanardInstance* ins, void* pointer) { o1heapFree(static_cast<O1HeapInstance*>(ins->user_reference), pointer); }

struct Bench {
  Bench() : heap(o1heapInit(g_arena, sizeof(g_arena), nullptr, nullptr)) {
    ins = canardInit(&bench_allocate, &bench_free);
    ins.user_reference = heap;
  }
  // Counts whole heap blocks, with their headers and rounding, so the figures show what the arena
  // really loses and not the sizes asked for.
  size_t allocated() const { return o1heapGetDiagnostics(heap).allocated; }
  O1HeapInstance* heap;
  CanardInstance ins{};
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Fills a queue of the firmware's capacity (100 frames) with transfers of `payload_size` bytes at
// mixed priorities, then pops and releases every frame; repeated for about a second.
void bench_push(size_t payload_size, const char* label) {
  Bench b;
  // A node without an ID cannot send multi-frame transfers; the 62 B and 300 B pushes would all be
  // refused.
  b.ins.node_id = 42;
  CanardTxQueue que = canardTxInit(100, CANARD_MTU_CAN_CLASSIC);
  std::vector<uint8_t> payload(payload_size, 0x5A);
  size_t frames = 0;
  uint32_t transfer = 0;
  const auto start = std::chrono::steady_clock::now();
  while (seconds_since(start) < 1.0) {
    // A transfer is queued whole or not at all. Ten 10-frame transfers fill the queue exactly,
    // while 44-frame ones stop at two, 88 frames, because a third would need 132.
    for (;;) {
      const CanardTransferMetadata meta{static_cast<CanardPriority>(transfer % 8), CanardTransferKindMessage,
                                        static_cast<CanardPortID>(100 + transfer % 50), CANARD_NODE_ID_UNSET,
                                        static_cast<CanardTransferID>(transfer)};
      const int32_t pushed = canardTxPush(&que, &b.ins, 0, &meta, payload.size(), payload.data());
      if (pushed < 0) {
        break;
      }
      frames += static_cast<size_t>(pushed);
      transfer++;
    }
    // Popping only unlinks the item and leaves its memory to the caller. Without the free, the
    // arena would run out after a few rounds and pushes would fail.
    while (const CanardTxQueueItem* item = canardTxPeek(&que)) {
      b.ins.memory_free(&b.ins, canardTxPop(&que, item));
    }
  }
  // Read again because the last round runs past the one-second mark; the rate must divide by the
  // time really spent.
  const double elapsed = seconds_since(start);
  std::printf("push+pop %-30s %12.0f frames/s\n", label, static_cast<double>(frames) / elapsed);
}

// Frames of one transfer from `source` on `subject`, built by the transmitter.
std::vector<std::vector<uint8_t>> frames_of(Bench& b, uint8_t source, uint16_t subject, uint8_t tid, size_t size) {
  CanardTxQueue que = canardTxInit(100, CANARD_MTU_CAN_CLASSIC);
  // The instance poses as the source only while the frames are built; the ID is changed again
  // before returning.
  b.ins.node_id = source;
  const std::vector<uint8_t> payload(size, tid);
  const CanardTransferMetadata meta{CanardPriorityNominal, CanardTransferKindMessage, subject, CANARD_NODE_ID_UNSET, tid};
  (void)canardTxPush(&que, &b.ins, 0, &meta, payload.size(), payload.data());
  std::vector<std::vector<uint8_t>> frames;
  while (const CanardTxQueueItem* item = canardTxPeek(&que)) {
    // The payload lies inside the queue item, so it is copied out before the item is freed. The
    // CAN ID is not kept: message_id() makes one for each source, and the same bytes then serve
    // them all.
    const auto* bytes = static_cast<const uint8_t*>(item->frame.payload);
    frames.emplace_back(bytes, bytes + item->frame.payload_size);
    b.ins.memory_free(&b.ins, canardTxPop(&que, item));
  }
  b.ins.node_id = 1;
  return frames;
}

// Priority 4 (nominal) sits at bit 26, two reserved bits sent as ones at bit 21, the subject at
// bit 8 and the source below it. Subject 100 from node 10 gives 0x1060640A. The source must stay
// within 7 bits.
uint32_t message_id(uint16_t subject, uint8_t source) { return (4UL << 26U) | (3UL << 21U) | (uint32_t{subject} << 8U) | source; }

// Accepts transfers of `size` bytes from 8 interleaved sources; each source uses 32 transfer IDs
// in turn, so every transfer is new.
void bench_accept(size_t size, const char* label) {
  Bench b;
  CanardRxSubscription sub{};
  (void)canardRxSubscribe(&b.ins, CanardTransferKindMessage, 100, 512, 2'000'000, &sub);
  constexpr uint8_t kSources = 8;
  std::vector<std::vector<std::vector<uint8_t>>> by_tid;
  // Frames are built before the clock starts, so only acceptance is timed. The 32 IDs are the full
  // 5-bit range, so going from 31 back to 0 is an ordinary step to the next transfer.
  for (uint8_t tid = 0; tid < 32; tid++) {
    by_tid.push_back(frames_of(b, 10, 100, tid, size));
  }
  size_t frames = 0;
  size_t transfers = 0;
  CanardMicrosecond now_usec = 0;
  const auto start = std::chrono::steady_clock::now();
  while (seconds_since(start) < 1.0) {
    for (uint8_t tid = 0; tid < 32; tid++) {
      for (const auto& frame : by_tid[tid]) {
        // Each source sends the same frame before any source sends the next, so eight reassemblies
        // are open at once for multi-frame transfers.
        for (uint8_t s = 0; s < kSources; s++) {
          const CanardFrame f{message_id(100, static_cast<uint8_t>(10 + s)), frame.size(), frame.data()};
          CanardRxTransfer transfer{};
          // A result of 1 means a transfer is complete and its payload now belongs to the caller,
          // who must free it. Time advances 1 us per frame, so a source's transfers follow far
          // inside the 2 s transfer-ID timeout.
          if (canardRxAccept(&b.ins, now_usec++, &f, 0, &transfer, nullptr) == 1) {
            b.ins.memory_free(&b.ins, transfer.payload);
            transfers++;
          }
          frames++;
        }
      }
    }
  }
  const double elapsed = seconds_since(start);
  std::printf("accept   %-30s %12.0f frames/s  %10.0f transfers/s\n", label, static_cast<double>(frames) / elapsed,
              static_cast<double>(transfers) / elapsed);
  (void)canardRxUnsubscribe(&b.ins, CanardTransferKindMessage, 100);
}

// Arena bytes held per source with an unfinished multi-frame transfer (first frame only seen),
// per source whose transfers all completed (the session alone), and per queued frame.
void bench_arena() {
  Bench b;
  std::printf("arena    %zu bytes, heap capacity %zu bytes\n", kArenaBytes, o1heapGetDiagnostics(b.heap).capacity);
  const size_t extents[] = {64, 512, 515};
  for (const size_t extent : extents) {
    CanardRxSubscription sub{};
    (void)canardRxSubscribe(&b.ins, CanardTransferKindMessage, 100, extent, 2'000'000, &sub);
    // 100 bytes plus the 2-byte CRC need 15 frames. Sending just the first leaves the session
    // holding a payload buffer that is never completed.
    const auto first_frame = frames_of(b, 10, 100, 0, 100).front();
    size_t pending = 0;
    for (uint8_t source = 0; source <= CANARD_NODE_ID_MAX; source++) {
      const CanardFrame f{message_id(100, source), first_frame.size(), first_frame.data()};
      CanardRxTransfer transfer{};
      // A negative result means the arena is exhausted; otherwise the loop ends after all 128 node
      // IDs.
      if (canardRxAccept(&b.ins, 0, &f, 0, &transfer, nullptr) < 0) {
        break;
      }
      pending++;
    }
    // Printed before the unsubscribe, which frees the sessions and their buffers so that the next
    // extent starts from an empty arena.
    std::printf("arena    pending transfer, extent %3zu:  %5zu bytes each; %3zu sources fit\n", extent, b.allocated() / pending, pending);
    (void)canardRxUnsubscribe(&b.ins, CanardTransferKindMessage, 100);
  }
  CanardRxSubscription sub{};
  (void)canardRxSubscribe(&b.ins, CanardTransferKindMessage, 100, 64, 2'000'000, &sub);
  // The tail byte 0xE0 sets start, end and toggle with transfer ID 0, making a complete
  // single-frame transfer of three bytes.
  const uint8_t single[] = {1, 2, 3, 0xE0};
  for (uint8_t source = 0; source <= CANARD_NODE_ID_MAX; source++) {
    const CanardFrame f{message_id(100, source), sizeof(single), single};
    CanardRxTransfer transfer{};
    if (canardRxAccept(&b.ins, 0, &f, 0, &transfer, nullptr) == 1) {
      b.ins.memory_free(&b.ins, transfer.payload);
    }
  }
  std::printf("arena    idle session per source:          %5zu bytes\n", b.allocated() / (CANARD_NODE_ID_MAX + 1));
  (void)canardRxUnsubscribe(&b.ins, CanardTransferKindMessage, 100);

  // The capacity is far beyond what the arena can hold, so the heap ends the fill and que.size
  // tells how many frames fit.
  CanardTxQueue que = canardTxInit(10000, CANARD_MTU_CAN_CLASSIC);
  b.ins.node_id = 42;
  const uint8_t payload[7] = {};
  const CanardTransferMetadata meta{CanardPriorityNominal, CanardTransferKindMessage, 7509, CANARD_NODE_ID_UNSET, 0};
  while (canardTxPush(&que, &b.ins, 0, &meta, sizeof(payload), payload) == 1) {}
  std::printf("arena    queued classic frame:             %5zu bytes; %zu frames fit (queue of 100 per interface)\n",
              b.allocated() / que.size, que.size);
  while (const CanardTxQueueItem* item = canardTxPeek(&que)) {
    b.ins.memory_free(&b.ins, canardTxPop(&que, item));
  }
}

}  // namespace

int main() {
  std::printf(
      "Cyphal/CAN transport on this host (classic CAN, MTU 8, %zu-bit pointers: arena figures\n"
      "scale with the pointer size; a 32-bit target needs less)\n",
      sizeof(void*) * 8);
  // Seven bytes fill one frame, whose eighth byte is the tail. Longer transfers add a 2-byte CRC:
  // 62 + 2 = 64 bytes take 10 frames, 300 + 2 = 302 take 44.
  bench_push(7, "single-frame (7 B)");
  bench_push(62, "setpoint (62 B, 10 frames)");
  bench_push(300, "register value (300 B, 44 fr.)");
  bench_accept(7, "single-frame (7 B)");
  bench_accept(62, "setpoint (62 B, 10 frames)");
  bench_accept(300, "register value (300 B, 44 fr.)");
  bench_arena();
  return 0;
}
