// The two bxCAN controllers of the STM32F105 as the node uses them: bit timing, configuration into
// normal operation with one accept-all filter per controller, and frame transfer through the three
// transmit mailboxes and the two receive FIFOs (three frames each).
//
// Interfaces are addressed by index: 0 is CAN1, 1 is CAN2. An index past the controllers present is
// refused (false), never a fault. Every function is bounded (a few register accesses) and none
// blocks. bxCANPush/bxCANPop on one interface must not run concurrently with each other from two
// contexts; the receive interrupts of one interface share one priority, so they never do.
// bxCANPop is ISR-safe (it is what the receive interrupts call).
#pragma once

#include <cstddef>
#include <cstdint>

struct BxCANTimings {
  uint16_t bit_rate_prescaler;    // 1..1024
  uint8_t bit_segment_1;          // 1..16 time quanta
  uint8_t bit_segment_2;          // 1..8 time quanta
  uint8_t max_resync_jump_width;  // 1..4 time quanta
};

// Every field within the range the controller's bit timing register can hold.
inline bool bxCANTimingsInRange(const BxCANTimings& t) {
  return t.bit_rate_prescaler >= 1 && t.bit_rate_prescaler <= 1024 && t.bit_segment_1 >= 1 && t.bit_segment_1 <= 16 &&
         t.bit_segment_2 >= 1 && t.bit_segment_2 <= 8 && t.max_resync_jump_width >= 1 && t.max_resync_jump_width <= 4;
}

// Finds the timing for the bit rate from the controller clock: the largest number of time quanta per
// bit that divides the clock evenly (at most 10 at 1 Mbit/s and above, where a short quantum count
// keeps the resynchronisation margin, at most 17 below), with the sample point at the whole quantum
// nearest to 87.5 %. 36 MHz and 1 Mbit/s give prescaler 4, segments 7 and 1, jump width 1. False when
// no timing fits. Pure computation, O(1), shared by every platform.
inline bool bxCANComputeTimings(uint32_t peripheral_clock_rate_hz, uint32_t target_bit_rate_bps, BxCANTimings* out_timings) {
  constexpr uint32_t MAX_PRESCALER = 1024;
  constexpr uint32_t MAX_BS1 = 16;
  constexpr uint32_t MAX_BS2 = 8;
  constexpr uint32_t MIN_QUANTA = 1 + 1 + 1;  // sync + one quantum per segment
  if (out_timings == nullptr || target_bit_rate_bps == 0) return false;
  const uint32_t max_quanta = target_bit_rate_bps >= 1000000U ? 10U : 17U;
  for (uint32_t quanta = max_quanta; quanta >= MIN_QUANTA; quanta--) {
    const uint64_t quantum_rate = static_cast<uint64_t>(target_bit_rate_bps) * quanta;
    if (peripheral_clock_rate_hz % quantum_rate != 0) continue;
    const uint64_t prescaler = peripheral_clock_rate_hz / quantum_rate;
    if (prescaler < 1 || prescaler > MAX_PRESCALER) continue;
    const uint32_t sample_point_quanta = (7U * quanta + 4U) / 8U;  // nearest to 7/8 of the bit
    uint32_t bs1 = sample_point_quanta - 1U;
    uint32_t bs2 = quanta - 1U - bs1;
    if (bs2 == 0) {
      bs2 = 1;
      bs1--;
    }
    if (bs1 < 1 || bs1 > MAX_BS1 || bs2 > MAX_BS2) continue;
    out_timings->bit_rate_prescaler = static_cast<uint16_t>(prescaler);
    out_timings->bit_segment_1 = static_cast<uint8_t>(bs1);
    out_timings->bit_segment_2 = static_cast<uint8_t>(bs2);
    out_timings->max_resync_jump_width = 1;
    return true;
  }
  return false;
}

// Leaves initialisation mode into normal operation (or silent mode) with automatic retransmission,
// transmit order by identifier, automatic bus-off recovery and wake-up, the message-pending
// interrupts of both FIFOs enabled in the controller and an accept-all filter into FIFO 0. True on
// success; false for an unknown interface or invalid timings.
bool bxCANConfigure(uint8_t iface_index, const BxCANTimings& timings, bool silent);

// Offers one extended data frame (payload_size 0..8). True when it was placed in a free mailbox, or
// when its deadline has already passed (then it is discarded). False when it was not taken now: no
// mailbox is free, or a pending mailbox holds a frame of the same or higher priority (so frames of
// equal identifier leave in the order they were pushed); the caller keeps it and retries later.
bool bxCANPush(uint8_t iface_index, uint64_t current_time_usec, uint64_t deadline_usec, uint32_t extended_can_id, size_t payload_size,
               const void* payload);

// Takes one received frame, FIFO 0 first, then FIFO 1. Standard-identifier and remote frames are
// released and skipped. True with an extended data frame (out_payload receives 8 bytes, of which
// *out_payload_size are valid); false when nothing is left.
bool bxCANPop(uint8_t iface_index, uint32_t* out_extended_can_id, size_t* out_payload_size, uint8_t* out_payload);

// Bring-up: enables the peripheral clock of the controller and pulses its reset (CAN2 needs CAN1's
// clock as well, which stays enabled).
void can_hal_enable_and_reset(uint8_t iface_index);

// The receive FIFO status registers (RF0R, RF1R) of a controller, for diagnostics: bits 1..0 frames
// pending, bit 3 full, bit 4 overrun. Zero for an unknown interface.
struct CanRxFifoStatus {
  uint32_t rf0r;
  uint32_t rf1r;
};
CanRxFifoStatus can_hal_read_rx_fifo_status(uint8_t iface_index);
