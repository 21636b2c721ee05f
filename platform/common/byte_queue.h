// The byte queues of a serial driver with the waits of its threads; shared by both ports. The
// interrupt side pushes and pops with the kernel locked; the thread side waits for room or data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel_wait.h"
#include "platform/serial.h"

struct ByteQueue {
  uint8_t data[SERIAL_BUFFERS_SIZE];
  size_t head = 0;
  size_t count = 0;
  WaitQueue waiters;  // threads waiting for room (output) or for data (input)

  bool full() const { return count == SERIAL_BUFFERS_SIZE; }
  bool empty() const { return count == 0; }
  void push(uint8_t b) {
    data[(head + count) % SERIAL_BUFFERS_SIZE] = b;
    count++;
  }
  uint8_t pop() {
    const uint8_t b = data[head];
    head = (head + 1) % SERIAL_BUFFERS_SIZE;
    count--;
    return b;
  }
};

// Thread side, kernel unlocked. Queues a byte, waiting up to the timeout for room, then calls
// start_transmitter with the kernel still locked; false when no room came in time.
bool byte_queue_put(ByteQueue& q, uint8_t b, systime_t timeout, void (*start_transmitter)());
// Takes a byte, waiting up to the timeout for one; -1 when none came in time.
int byte_queue_get(ByteQueue& q, systime_t timeout);
