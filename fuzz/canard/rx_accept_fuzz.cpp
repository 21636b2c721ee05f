// Random frame streams into canardRxAccept, mixed with transmissions. Frames are mostly built
// around the subscribed ports and a few sources so that reassembly, deduplication, timeouts and
// interface switching are reached; some identifiers are raw. Memory comes from a heap over an
// exact-size arena (ASan sees any access outside it); the first byte chooses how large, so that
// out-of-memory paths run too; the second byte sets the per-port limits, and the sweep runs now and
// then. At the end, once the sources have been quiet for longer than every timeout, the sweep
// alone must have returned every block to the heap, before any port is unsubscribed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "canard.h"
#include "o1heap.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void* fuzz_allocate(CanardInstance* ins, size_t amount) {
  return o1heapAllocate(static_cast<O1HeapInstance*>(ins->user_reference), amount);
}
void fuzz_free(CanardInstance* ins, void* pointer) { o1heapFree(static_cast<O1HeapInstance*>(ins->user_reference), pointer); }

struct Port {
  CanardTransferKind kind;
  CanardPortID port;
  size_t extent;
  CanardMicrosecond timeout_usec;
};
constexpr Port kPorts[] = {
    {CanardTransferKindMessage, 100, 64, 90'000},     {CanardTransferKindMessage, 8166, 9, 2'000'000},
    {CanardTransferKindRequest, 384, 515, 2'000'000}, {CanardTransferKindRequest, 430, 0, 2'000'000},
    {CanardTransferKindResponse, 10, 7, 1'000},
};
constexpr CanardNodeID kLocalNodeId = 42;

uint32_t make_can_id(const Port& port, uint8_t priority, uint8_t source, bool anonymous) {
  uint32_t id = static_cast<uint32_t>(priority & 7U) << 26U;
  if (port.kind == CanardTransferKindMessage) {
    id |= (3UL << 21U) | (static_cast<uint32_t>(port.port) << 8U) | (anonymous ? 1UL << 24U : 0U) | (source & 0x7FU);
  } else {
    id |= (1UL << 25U) | (port.kind == CanardTransferKindRequest ? 1UL << 24U : 0U) | (static_cast<uint32_t>(port.port) << 14U) |
          (static_cast<uint32_t>(kLocalNodeId) << 7U) | (source & 0x7FU);
  }
  return id;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0U; }
  const uint8_t* take(size_t& n) {
    n = n < size_ - pos_ ? n : size_ - pos_;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  Input in(data, size);
  std::vector<uint8_t> arena(1024U + in.byte() * 64U);
  O1HeapInstance* heap = o1heapInit(arena.data(), arena.size(), nullptr, nullptr);
  check(heap != nullptr);
  CanardInstance ins = canardInit(&fuzz_allocate, &fuzz_free);
  ins.user_reference = heap;
  ins.node_id = kLocalNodeId;
  const uint8_t limits = in.byte();
  if ((limits & 0x80U) != 0U) {
    ins.rx_sessions_per_port_max = limits & 7U;
    ins.rx_unfinished_per_port_max = (limits >> 3U) & 3U;
  }
  CanardTxQueue que = canardTxInit(20, (data[0] & 1U) != 0U ? CANARD_MTU_CAN_FD : CANARD_MTU_CAN_CLASSIC);
  CanardRxSubscription subs[std::size(kPorts)]{};
  for (size_t i = 0; i < std::size(kPorts); i++) {
    check(canardRxSubscribe(&ins, kPorts[i].kind, kPorts[i].port, kPorts[i].extent, kPorts[i].timeout_usec, &subs[i]) == 1);
  }

  CanardMicrosecond now_usec = 0;
  while (!in.empty()) {
    const uint8_t op = in.byte();
    now_usec += static_cast<CanardMicrosecond>(in.byte()) << (op & 0x0FU);
    if (op == 0xEF) {  // a step of the sweep
      (void)canardRxSweep(&ins, now_usec, in.byte());
      check(o1heapDoInvariantsHold(heap));
      continue;
    }
    if ((op & 0xF0U) == 0xF0U) {  // transmit and drain now and then
      size_t n = in.byte() % 40U;
      const uint8_t* payload = in.take(n);
      const CanardTransferMetadata meta{CanardPriorityNominal, CanardTransferKindMessage, 100, CANARD_NODE_ID_UNSET,
                                        static_cast<CanardTransferID>(op)};
      (void)canardTxPush(&que, &ins, now_usec, &meta, n, payload);
      while (const CanardTxQueueItem* item = canardTxPeek(&que)) {
        ins.memory_free(&ins, canardTxPop(&que, item));
      }
      continue;
    }
    const uint8_t selector = in.byte();
    uint32_t can_id = 0;
    if ((selector & 0xE0U) == 0xE0U) {
      can_id = (static_cast<uint32_t>(in.byte()) << 24U) | (static_cast<uint32_t>(in.byte()) << 16U) |
               (static_cast<uint32_t>(in.byte()) << 8U) | in.byte();
      can_id &= 0x1FFFFFFFU;
    } else {
      const Port& port = kPorts[selector % std::size(kPorts)];
      can_id = make_can_id(port, selector >> 5U, static_cast<uint8_t>(in.byte() % 4U), (selector & 0x10U) != 0U);
    }
    // Mostly classic frames (tail byte included), sometimes any length up to CAN FD's.
    size_t length = (op >> 4U) < 9U ? (op >> 4U) : in.byte() % (CANARD_MTU_MAX + 1U);
    const uint8_t* bytes = in.take(length);
    const CanardFrame frame{can_id, length, bytes};
    CanardRxTransfer transfer{};
    CanardRxSubscription* sub = nullptr;
    const int8_t result = canardRxAccept(&ins, now_usec, &frame, selector & 1U, &transfer, &sub);
    check(result == 1 || result == 0 || result == -CANARD_ERROR_OUT_OF_MEMORY);
    if (result == 1) {
      check(sub != nullptr && transfer.payload_size <= sub->extent);
      check(transfer.metadata.port_id == sub->port_id);
      ins.memory_free(&ins, transfer.payload);
    }
    check(o1heapDoInvariantsHold(heap));
  }
  // Quiet for longer than the longest timeout: the sweep releases everything.
  (void)canardRxSweep(&ins, now_usec + 2'000'001, CANARD_NUM_TRANSFER_KINDS * (CANARD_NODE_ID_MAX + 1U));
  check(o1heapGetDiagnostics(heap).allocated == 0U);
  for (const Port& port : kPorts) {
    check(canardRxUnsubscribe(&ins, port.kind, port.port) == 1);
  }
  return 0;
}
