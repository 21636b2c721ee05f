// The board around the node for the whole-node fuzz targets: a virtual microsecond clock, two CAN
// controllers whose receive side is a queue the target fills and whose transmit side takes every
// frame at once into an outbox, a motor that only records and checks what it is told, and the
// board's identity, LED, shared RAM and heap arena. Every check is a fuzz finding (abort).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace fuzz::board_fake {

struct Frame {
  uint32_t id;
  uint8_t size;
  uint8_t data[8];
};

// Puts the board back as a reset does: time 0, empty controllers, an idle motor.
void reset();

void advance_usec(uint64_t usec);
uint64_t now_usec();

// Frames the controllers will deliver, per interface.
std::deque<Frame>& rx(unsigned iface);
// Frames the node has sent since the last clear, on either interface.
std::vector<Frame>& outbox();

// Whether the motor reports itself idle (a turning motor refuses some commands).
void set_motor_turning(bool turning);

}  // namespace fuzz::board_fake
