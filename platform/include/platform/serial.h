// Console serial driver SD1 (USART1, 115200 bit/s 8N1, 512-byte input and output queues).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"

constexpr size_t SERIAL_BUFFERS_SIZE = 512;
constexpr uint32_t SERIAL_DEFAULT_BITRATE = 115200;

struct SerialDriver final : BaseSequentialStream {
  // Queues a byte for transmission, waiting up to timeout ticks for room (TIME_IMMEDIATE: no wait).
  bool put(uint8_t b, systime_t timeout) override;
  // Takes a received byte, waiting up to timeout ticks; -1 on timeout.
  int get(systime_t timeout) override;
};

extern SerialDriver SD1;

struct SerialConfig {
  uint32_t speed;
};
// Starts the driver; a null config selects the defaults above.
void sdStart(SerialDriver* sdp, const SerialConfig* config);

// Polled transmit of one byte straight to the data register, for the halt path: no lock, no queue,
// usable with interrupts disabled.
void sdPolledPut(uint8_t b);
