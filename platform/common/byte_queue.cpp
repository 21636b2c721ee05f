/*
 * Moves bytes between threads and a serial driver's queues under the kernel lock. Each wake-up
 * rechecks the queue, and every further wait gets the full timeout again.
 */
#include "byte_queue.h"

bool byte_queue_put(ByteQueue& q, uint8_t b, systime_t timeout, void (*start_transmitter)()) {
  chSysLock();
  while (q.full()) {
    if (kernel_wait_s(&q.waiters, timeout) != MSG_OK) {
      chSysUnlock();
      return false;
    }
  }
  q.push(b);
  start_transmitter();
  chSysUnlock();
  return true;
}

int byte_queue_get(ByteQueue& q, systime_t timeout) {
  chSysLock();
  while (q.empty()) {
    if (kernel_wait_s(&q.waiters, timeout) != MSG_OK) {
      chSysUnlock();
      return -1;
    }
  }
  const int b = q.pop();
  chSysUnlock();
  return b;
}
