/*
 * Moves received CAN frames from the controllers into one ring queue per interface. Both FIFO
 * handlers of a controller pass the same interface index, so they share a queue; their equal
 * priority keeps one from interrupting the other in the middle of a push.
 */
#include "node/can_interrupt/can_interrupt.h"

#include "board/board.h"
#include "platform/can_hal.h"
#include "platform/core.h"
#include "platform/irq.h"

namespace can_interrupt {

Queue<fifo_queue_item, QUEUE_DEPTH> fifo_queues[NUM_INTERFACES];

void receive_and_queue_for_processing(uint8_t i) {
  if (i > board::get_max_can_interface_index()) return;
  fifo_queue_item item;
  uint32_t id = 0;
  size_t size = 0;
  // The payload lands in the item's own buffer; a false result leaves without pushing the blank
  // item.
  if (!bxCANPop(i, &id, &size, item.payload)) return;
  item.frame.extended_can_id = id;
  item.frame.payload_size = size;
  fifo_queues[i].push(item);
}

}  // namespace can_interrupt

void enable_interrupt_handlers() {
  nvicEnableVector(IRQ_CAN1_RX0, can_interrupt::RX_IRQ_PRIORITY);
  nvicEnableVector(IRQ_CAN1_RX1, can_interrupt::RX_IRQ_PRIORITY);
  nvicEnableVector(IRQ_CAN2_RX0, can_interrupt::RX_IRQ_PRIORITY);
  nvicEnableVector(IRQ_CAN2_RX1, can_interrupt::RX_IRQ_PRIORITY);
}

extern "C" {
void CAN1_RX0_IRQHandler() { can_interrupt::receive_and_queue_for_processing(0); }
void CAN1_RX1_IRQHandler() { can_interrupt::receive_and_queue_for_processing(0); }
void CAN2_RX0_IRQHandler() { can_interrupt::receive_and_queue_for_processing(1); }
void CAN2_RX1_IRQHandler() { can_interrupt::receive_and_queue_for_processing(1); }
}
