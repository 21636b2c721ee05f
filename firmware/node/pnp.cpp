/*
 * Takes a node without an ID through a small state machine until an allocator answers.
 * plug_and_play_loop repeats step, which acts on plug_and_play.status: subscribe, send, poll for
 * the answer, save, unsubscribe. While polling, a passed due time sends the status back to
 * TryingToSend, and a matching answer moves it on to ReceivedResponse. Status, due time, hash and
 * the new node ID live in the shared State, so the hash must be computed before the first step.
 */
#include "node/pnp.h"

#include <cstdlib>

#include "board/led.h"
#include "board/unique_id.h"
#include "hashing/crc64.h"
#include "node/reception.h"
#include "node/time.h"
#include "node/transmit.h"
#include "node/transport_memory.h"
#include "settings/storage_manager.h"
#include "uavcan/pnp/NodeIDAllocationData_1_0.h"
#include "vexlo_chibios/sys/sys.h"

namespace node::pnp {

namespace {

using node::state::PNPStatus;
using node::state::State;

constexpr CanardPortID ALLOCATION_SUBJECT = uavcan_pnp_NodeIDAllocationData_1_0_FIXED_PORT_ID_;
// The message carries 48 bits of hash but the state keeps the full 64-bit CRC, so both sides are
// masked before sending or comparing.
constexpr uint64_t HASH_MASK = (uint64_t{1} << 48) - 1U;
constexpr uint32_t WAITING_COLOR = 0x003110;
constexpr CanardMicrosecond RESEND_MIN_USEC = 500000;
constexpr int RESEND_SPREAD_USEC = 1000000;

// Static because the transport keeps a pointer to it from canardRxSubscribe until the unsubscribe.
CanardRxSubscription AllocationMessageSubscription{};
board::LEDOverlay led_ctl;

uint64_t unique_id_hash() {
  const board::UniqueID uid = board::read_unique_id();
  CRC64 crc;
  crc.update(uid.data(), uid.size());
  return crc.get();
}

// Leaves allocated_node_id empty, which marks a request. An anonymous transfer must fit one frame:
// 6 bytes of hash, 1 of array length and the tail byte make exactly 8. The frame is only queued
// here; step then calls transmit.
void send_request(State& state) {
  uint8_t buffer[uavcan_pnp_NodeIDAllocationData_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_];
  uavcan_pnp_NodeIDAllocationData_1_0 request{};
  request.unique_id_hash = state.plug_and_play.unique_id_hash & HASH_MASK;
  const auto size = serialize_message(uavcan_pnp_NodeIDAllocationData_1_0_serialize_, request, buffer, sizeof buffer);
  OS_ASSERT(size.has_value());
  publish_message(state, ALLOCATION_SUBJECT, state.transfer_ids.uavcan_pnp_allocation, *size, buffer, CanardPrioritySlow);
}

// The allocated ID if the message answers this node's request, else 0.
uint16_t allocated_id(const State& state, const CanardRxTransfer& transfer) {
  uavcan_pnp_NodeIDAllocationData_1_0 msg{};
  size_t size = transfer.payload_size;
  if (uavcan_pnp_NodeIDAllocationData_1_0_deserialize_(&msg, static_cast<const uint8_t*>(transfer.payload), &size) < 0) return 0;
  if ((msg.unique_id_hash & HASH_MASK) != (state.plug_and_play.unique_id_hash & HASH_MASK)) return 0;
  // Requests of other nodes arrive on the same subject with an empty array, so a count of 0 is not
  // an answer.
  if (msg.allocated_node_id.count != 1) return 0;
  return msg.allocated_node_id.elements[0].value;
}

bool accept_response(State& state) {
  const auto [transfer, handler] = receive_transfer(state);
  (void)handler;  // handlers do not run during the allocation
  if (!transfer.has_value()) return false;
  bool accepted = false;
  if (transfer->metadata.port_id == ALLOCATION_SUBJECT) {
    const uint16_t id = allocated_id(state, *transfer);
    // The ID is cut to its low 8 bits; what is then above the largest node ID is no allocation.
    if (id != 0 && (id & 0xFFU) <= CANARD_NODE_ID_MAX) {
      state.canard.node_id = static_cast<CanardNodeID>(id & 0xFFU);
      state.plug_and_play.status = PNPStatus::ReceivedResponse;
      accepted = true;
    }
  }
  // receive_transfer hands over the payload, so it is released for refused transfers too, and only
  // after allocated_id has read it.
  board::deallocate(transfer->payload);
  return accepted;
}

void schedule_next_request(State& state) {
  srand(static_cast<unsigned>(state.timing.current_time & 0xFFFFFFFFU));
  state.plug_and_play.status = PNPStatus::TryingToSend;
  // Adds 500000 to 1499999 microseconds to the previous due time, not to the current time; a
  // remainder of 250000 adds 750000.
  state.timing.next_pnp_request += static_cast<CanardMicrosecond>(rand() % RESEND_SPREAD_USEC) + RESEND_MIN_USEC;
  state.plug_and_play.request_count++;
}

bool save_node_id(CanardNodeID node_id) {
  uavcan_register_Value_1_0 value{};
  // registerWrite takes only bit, integer64 and real64 values and returns false for another tag.
  value._tag_ = uavcan_register_Value_1_0_integer64_TAG_;
  value.integer64.value.elements[0] = node_id;
  value.integer64.value.count = 1;
  printf("Writing %d to node_id\n", node_id);
  return config::registers::getInstance().registerWrite("uavcan.node.id", &value);
}

// One pass; false when the allocation is over.
bool step(State& state) {
  state.timing.current_time = get_monotonic_microseconds();
  switch (state.plug_and_play.status) {
    case PNPStatus::Subscribing:
      (void)canardRxSubscribe(&state.canard, CanardTransferKindMessage, ALLOCATION_SUBJECT,
                              uavcan_pnp_NodeIDAllocationData_1_0_EXTENT_BYTES_, CANARD_DEFAULT_TRANSFER_ID_TIMEOUT_USEC,
                              &AllocationMessageSubscription);
      state.plug_and_play.status = PNPStatus::TryingToSend;
      return true;
    case PNPStatus::TryingToSend:
      send_request(state);
      transmit(state);
      led_ctl.set_hex_rgb(WAITING_COLOR);
      state.plug_and_play.status = PNPStatus::SentRequest;
      return true;
    case PNPStatus::SentRequest:
      // The answer is tried first and skips the rescheduling, which would overwrite
      // ReceivedResponse with TryingToSend.
      if (!accept_response(state) && state.timing.current_time >= state.timing.next_pnp_request) schedule_next_request(state);
      return true;
    case PNPStatus::ReceivedResponse:
      printf("finished pnp.\n");
      printf(save_node_id(state.canard.node_id) ? "NodeID was successfully saved to the configuration.\n"
                                                : "Failed to save the node_id.\n");
      // A failed save does not stop the node: the ID in state.canard stays in use for this run.
      state.plug_and_play.status = PNPStatus::Done;
      return true;
    case PNPStatus::Done: {
      led_ctl.set(board::LEDColor::DARK_GREEN);
      const int8_t res = canardRxUnsubscribe(&state.canard, CanardTransferKindMessage, ALLOCATION_SUBJECT);
      // A result of 1 means a subscription was removed, so the check relies on the one made in
      // Subscribing.
      OS_ASSERT(res == 1);
      state.plug_and_play.anonymous = false;
      chThdSleep(1);
      return false;
    }
  }
  return false;
}

}  // namespace

void plug_and_play_loop(State& state) {
  state.plug_and_play.unique_id_hash = unique_id_hash();
  if (state.canard.node_id != CANARD_NODE_ID_UNSET) return;
  printf("started pnp\n");
  while (step(state)) {}
}

}  // namespace node::pnp
