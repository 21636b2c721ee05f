/*
 * Feeds CAN frames to the transport in two ways and passes on the transfers it completes.
 * accept_transfers empties the queues filled by the interrupts and calls the handlers itself;
 * receive_transfer polls the controllers and returns a single transfer without calling its
 * handler. Both run a step of the session sweep, so quiet sources are released during the
 * allocation too.
 */
#include "node/reception.h"

#include "board/board.h"
#include "node/can_interrupt/can_interrupt.h"
#include "node/time.h"
#include "node/transport_memory.h"
#include "platform/can_hal.h"
#include "platform/kernel.h"

namespace {

constexpr int max_frames_to_process_per_iteration = 1000;
// Session slots the sweep visits per pass: all of them every 24 passes (about 5 ms), at a cost of a
// few hundred instructions per pass.
constexpr size_t SWEEP_SLOTS_PER_PASS = 16;

void release_quiet_sources(node::state::State& state) {
  (void)canardRxSweep(&state.canard, get_monotonic_microseconds(), SWEEP_SLOTS_PER_PASS);
}

// Takes the oldest frame of the interface's queue, or resets the emptied queue to slot 0.
bool take_queued_frame(uint8_t i, can_interrupt::fifo_queue_item& out) {
  auto& queue = can_interrupt::fifo_queues[i];
  // Pop and reset share one critical section; a frame queued by the interrupt between them would
  // otherwise be wiped by the reset.
  chSysLock();
  const bool taken = queue.pop(out);
  if (!taken) queue.reset();
  chSysUnlock();
  return taken;
}

void dispatch(node::state::State& state, CanardRxTransfer& transfer, CanardRxSubscription* subscription) {
  // The cast back is valid only if user_reference was stored from an IHandler*, as subscription()
  // in register_values.cpp does.
  auto* handler = static_cast<IHandler*>(subscription->user_reference);
  if (handler != nullptr) (*handler)(state, &transfer);
  // Comes after the handler, which reads this payload, and also runs when there is no handler.
  board::deallocate(transfer.payload);
}

bool all_transmit_queues_empty(const node::state::State& state) {
  for (int i = 0; i <= board::get_max_can_interface_index(); i++) {
    if (state.queues[i].size != 0) return false;
  }
  return true;
}

}  // namespace

void accept_transfers(node::state::State& state) {
  const int last = board::get_max_can_interface_index();
  for (int i = 0; i <= last; i++) {
    can_interrupt::fifo_queue_item item;
    while (take_queued_frame(static_cast<uint8_t>(i), item)) {
      CanardRxTransfer transfer{};
      CanardRxSubscription* subscription = nullptr;
      const CanardMicrosecond timestamp = get_monotonic_microseconds();
      // A result of 1 means this frame completed a transfer; on 0 or a negative error there is
      // nothing to dispatch and the next frame is taken.
      if (canardRxAccept(&state.canard, timestamp, &item.frame, static_cast<uint8_t>(i), &transfer, &subscription) == 1) {
        dispatch(state, transfer, subscription);
      }
    }
  }
  release_quiet_sources(state);
}

std::pair<std::optional<CanardRxTransfer>, void*> receive_transfer(node::state::State& state) {
  const int last = board::get_max_can_interface_index();
  release_quiet_sources(state);
  for (int pass = 0; pass < max_frames_to_process_per_iteration; pass++) {
    bool last_delivered = false;
    for (int i = 0; i <= last; i++) {
      uint8_t payload[8] = {};
      uint32_t id = 0;
      size_t size = 0;
      last_delivered = bxCANPop(static_cast<uint8_t>(i), &id, &size, payload);
      if (!last_delivered) continue;
      const CanardFrame frame{id, size, payload};
      CanardRxTransfer transfer{};
      CanardRxSubscription* subscription = nullptr;
      if (canardRxAccept(&state.canard, get_monotonic_microseconds(), &frame, static_cast<uint8_t>(i), &transfer, &subscription) > 0) {
        // Frames still waiting in the controllers are left for the next call.
        return {transfer, subscription->user_reference};
      }
    }
    if (!last_delivered && all_transmit_queues_empty(state)) {
      chThdSleep(1);
      return {std::nullopt, nullptr};
    }
  }
  return {std::nullopt, nullptr};
}
