// Prints the frames our transport sends for every transfer of can_transfers.txt, in the same
// "transfer"/"frame" format, for check_tx_with_pycyphal.py to feed into pycyphal.
#include <cstdio>
#include <cstdlib>

#include "vector_file.h"
#include "canard.h"

namespace {

// Reads the transfer cases, pushes each one through libcanard and prints the transfer line
// followed by its frames in sending order. One canard instance serves all cases, with its node ID
// set anew for each, while every case gets its own queue. The queue is drained before the next
// case, which also returns the memory of its frames. The first failed push ends the program with
// status 1.
void* host_allocate(CanardInstance*, size_t amount) { return std::malloc(amount); }
void host_free(CanardInstance*, void* pointer) { std::free(pointer); }

// Any kind other than "req" or "resp" is treated as a message.
CanardTransferKind kind_of(const vectors::TransferCase& c) {
  if (c.kind == "req") return CanardTransferKindRequest;
  if (c.kind == "resp") return CanardTransferKindResponse;
  return CanardTransferKindMessage;
}

// An absent node ID prints as "-", which keeps the number of fields in the line constant.
std::string dash(const std::optional<uint8_t>& node) { return node ? std::to_string(*node) : "-"; }

}  // namespace

int main() {
  CanardInstance ins = canardInit(&host_allocate, &host_free);
  for (const vectors::TransferCase& c : vectors::read_can_transfers()) {
    CanardTxQueue que = canardTxInit(1000, c.mtu);
    // A case without a source is sent as an anonymous node.
    ins.node_id = c.source.value_or(CANARD_NODE_ID_UNSET);
    const CanardTransferMetadata meta{static_cast<CanardPriority>(c.priority), kind_of(c), c.port,
                                      c.destination.value_or(CANARD_NODE_ID_UNSET), c.transfer_id};
    // The result is the number of frames queued, or negative on error. An empty payload still
    // takes one frame, so anything below 1 is a failure. The deadline of 0 has no effect here, as
    // the loop below does not look at it.
    if (canardTxPush(&que, &ins, 0, &meta, c.payload.size(), c.payload.data()) < 1) {
      std::fprintf(stderr, "push failed: %s\n", c.name.c_str());
      return 1;
    }
    std::printf("transfer %s %s %u %u %s %s %u %zu ", c.name.c_str(), c.kind.c_str(), c.priority, c.port, dash(c.source).c_str(),
                dash(c.destination).c_str(), c.transfer_id, c.mtu);
    for (const uint8_t b : c.payload) {
      std::printf("%02x", b);
    }
    std::printf("%s\n", c.payload.empty() ? "-" : "");
    while (const CanardTxQueueItem* item = canardTxPeek(&que)) {
      std::printf("frame %08x ", static_cast<unsigned>(item->frame.extended_can_id));
      const auto* bytes = static_cast<const uint8_t*>(item->frame.payload);
      for (size_t i = 0; i < item->frame.payload_size; i++) {
        std::printf("%02x", bytes[i]);
      }
      std::printf("\n");
      // Popping only unlinks the item; the caller owns it afterwards and must free it through the
      // allocator of the instance. The frame bytes belong to the item, so they are printed first.
      ins.memory_free(&ins, canardTxPop(&que, item));
    }
  }
  return 0;
}
