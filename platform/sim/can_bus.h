// The simulated CAN buses, one per interface of the board, at 1 Mbit/s. Participants (the board's
// controller, the host endpoints, test ports) offer frames; when a bus is idle it arbitrates among
// the offers as CAN does (lowest identifier wins, a standard frame beats an extended one of the same
// base identifier, a data frame beats a remote one), keeps the bus busy for the frame's real length
// with its stuff bits, then delivers the frame to every other participant and tells the sender.
// Every frame is acknowledged: the bus behaves as if a passive listener were always attached.
// Host-side only; everything runs in the simulator's single host thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim.h"

namespace sim::can {

constexpr unsigned MAX_BUSES = 2;
constexpr uint32_t BIT_RATE_BPS = 1000000;

struct Frame {
  uint32_t id = 0;  // 11 or 29 bits
  bool extended = true;
  bool remote = false;
  uint8_t size = 0;  // 0..8
  uint8_t data[8] = {};
};

// Bit times of the frame on the wire: stuffed start-of-frame to CRC, then the fixed delimiters,
// acknowledgement, end of frame and the three bits of interframe space.
unsigned frame_bits(const Frame& frame);
// Arbitration order: the smaller key wins.
uint64_t arbitration_key(const Frame& frame);

class Participant {
 public:
  // The frame this participant wants to send next, if any; it must stay offered unchanged until
  // transmitted() or until the participant detaches.
  virtual bool offer(Frame& out) = 0;
  // The offered frame won the bus and has been sent.
  virtual void transmitted() = 0;
  // A frame sent by another participant.
  virtual void receive(const Frame& frame) = 0;

 protected:
  ~Participant() = default;
};

// At most MAX_PARTICIPANTS per bus; attach returns false when the bus is full.
constexpr unsigned MAX_PARTICIPANTS = 16;
bool attach(unsigned bus, Participant& p);
// Safe while the participant's frame is on the wire: the frame still reaches the others.
void detach(Participant& p);
// Something new is offered on the bus: arbitrate now if it is idle.
void kick(unsigned bus);

// Interfaces fitted with a transceiver on the simulated board's revision: two on revisions 1 and 3.
unsigned interface_count();

struct BusStats {
  uint64_t frames = 0;
  uint64_t busy_ticks = 0;
};
BusStats bus_stats(unsigned bus);

}  // namespace sim::can
