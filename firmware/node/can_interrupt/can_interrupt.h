// Reception of CAN frames in interrupt context: the four receive interrupts (FIFO 0 and 1 of each
// controller, NVIC priority 15) move one frame per interrupt from the controller into the ring
// queue of that interface; the node thread drains the queues (node/reception.h).
#pragma once

#include <cstdint>

#include "node/can_interrupt/queue.h"

namespace can_interrupt {

constexpr int QUEUE_DEPTH = 89;
constexpr unsigned NUM_INTERFACES = 2;
constexpr uint32_t RX_IRQ_PRIORITY = 15;

// Index = interface index. Written by the receive interrupts, read by the node thread under the
// kernel lock.
extern Queue<fifo_queue_item, QUEUE_DEPTH> fifo_queues[NUM_INTERFACES];

// Interrupt body: moves at most one frame of interface i into its queue; returns at once for an
// interface past board::get_max_can_interface_index(). Bounded: one pop and one 20-byte copy.
void receive_and_queue_for_processing(uint8_t i);

}  // namespace can_interrupt

// Enables the four receive interrupts at priority 15. Until then frames stay in the controllers,
// where only polling (receive_transfer) takes them.
void enable_interrupt_handlers();
