/*
 * Queues outgoing transfers and moves their frames to the controllers. publish_message and
 * push_response build the metadata and deadline, then share push_to_all_interfaces; nothing leaves
 * a queue until transmit is called.
 */
#include "node/transmit.h"

#include "board/board.h"
#include "node/time.h"
#include "platform/can_hal.h"

namespace {
constexpr CanardMicrosecond TRANSFER_DEADLINE_USEC = 1000000;
}  // namespace

int transmit(node::state::State& state) {
  int count = 0;
  const int last = board::get_max_can_interface_index();
  for (int i = 0; i <= last; i++) {
    CanardTxQueue& queue = state.queues[i];
    for (const CanardTxQueueItem* item = canardTxPeek(&queue); item != nullptr; item = canardTxPeek(&queue)) {
      if (!bxCANPush(static_cast<uint8_t>(i), get_monotonic_microseconds(), item->tx_deadline_usec, item->frame.extended_can_id,
                     item->frame.payload_size, item->frame.payload)) {
        // The refused item was only peeked, so it stays at the head; the next interface still gets
        // its turn.
        break;
      }
      // canardTxPop only unlinks the item, so its memory is freed here and item must not be used
      // afterwards.
      state.canard.memory_free(&state.canard, canardTxPop(&queue, item));
      count++;
    }
  }
  return count;
}

void push_to_all_interfaces(node::state::State& state, CanardMicrosecond deadline_usec, const CanardTransferMetadata& metadata,
                            size_t payload_size, const void* payload) {
  const int last = board::get_max_can_interface_index();
  for (int i = 0; i <= last; i++) {
    (void)canardTxPush(&state.queues[i], &state.canard, deadline_usec, &metadata, payload_size, payload);
  }
}

CanardTransferMetadata response_metadata(const CanardRxTransfer& request) {
  // The copied remote_node_id was the sender of the request and now names the destination.
  CanardTransferMetadata m = request.metadata;
  m.transfer_kind = CanardTransferKindResponse;
  return m;
}

void push_response(node::state::State& state, const CanardRxTransfer& request, size_t payload_size, const void* payload) {
  push_to_all_interfaces(state, request.timestamp_usec + TRANSFER_DEADLINE_USEC, response_metadata(request), payload_size, payload);
}

void publish_message(node::state::State& state, CanardPortID subject_id, uint64_t& transfer_id_counter, size_t payload_size,
                     const void* payload, CanardPriority priority) {
  CanardTransferMetadata metadata{};
  metadata.priority = priority;
  metadata.transfer_kind = CanardTransferKindMessage;
  metadata.port_id = subject_id;
  metadata.remote_node_id = CANARD_NODE_ID_UNSET;
  // Cutting to 8 bits keeps the 5 that matter: 300 becomes 44, and both give 12 modulo 32.
  metadata.transfer_id = static_cast<CanardTransferID>(transfer_id_counter & 0xFFU);
  // Advances once per message, not per interface, so receivers can recognise the redundant copies
  // by their equal ID.
  transfer_id_counter++;
  push_to_all_interfaces(state, get_monotonic_microseconds() + TRANSFER_DEADLINE_USEC, metadata, payload_size, payload);
}
