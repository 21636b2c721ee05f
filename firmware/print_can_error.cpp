/*
 * Reads the receive FIFO status of controllers 0 and 1, discarding the results.
 */
#include "print_can_error.h"

#include "platform/can_hal.h"

void print_can_error_if_exists() {
  for (uint8_t i = 0; i < 2; i++) (void)can_hal_read_rx_fifo_status(i);
}
