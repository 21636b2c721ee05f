// The two bxCAN controllers of the simulated board: three transmit mailboxes sent in identifier
// order, two receive FIFOs of three frames (an accept-all filter routes every frame into FIFO 0; a
// frame arriving at a full FIFO overwrites its newest entry and flags the overrun), and the
// message-pending interrupt lines, kept pending while a FIFO holds frames.
#include "platform/can_hal.h"

#include <cstring>

#include "board_sim.h"
#include "can_bus.h"
#include "platform/irq.h"
#include "sim.h"

namespace {

using sim::can::Frame;

constexpr unsigned NUM_CONTROLLERS = 2;
constexpr unsigned NUM_MAILBOXES = 3;
constexpr unsigned FIFO_DEPTH = 3;
constexpr uint32_t CONTROLLER_CLOCK_HZ = 36000000;
constexpr uint32_t RFR_FULL = 1U << 3;
constexpr uint32_t RFR_OVERRUN = 1U << 4;
// What reading the FIFO registers costs the processor: a polling loop lets virtual time pass.
constexpr sim::ticks_t POP_TICKS = sim::TICKS_PER_SECOND / 2000000;

// A ring of three slots: head is the oldest frame, and (head + count) % FIFO_DEPTH is the next
// free slot while count is below three.
struct Fifo {
  Frame items[FIFO_DEPTH];
  unsigned head = 0;
  unsigned count = 0;
  bool overrun = false;

  // On a full ring the newest frame is replaced and count stays at three: with head at 1 the
  // newest sits in slot (1 + 3 - 1) % 3 = 0. The overrun flag then stays set until reset() puts in
  // a new Fifo; taking frames does not clear it.
  void put(const Frame& f) {
    if (count == FIFO_DEPTH) {
      items[(head + FIFO_DEPTH - 1) % FIFO_DEPTH] = f;
      overrun = true;
      return;
    }
    items[(head + count) % FIFO_DEPTH] = f;
    count++;
  }
  // Needs count above zero, as pop() checks first; on an empty ring the unsigned count would wrap.
  Frame take() {
    const Frame f = items[head];
    head = (head + 1) % FIFO_DEPTH;
    count--;
    return f;
  }
  // The count never exceeds three, so it stays in the two low bits, below the flags: a full FIFO
  // that has overrun reads 3 | 8 | 16 = 27.
  uint32_t status() const { return count | (count == FIFO_DEPTH ? RFR_FULL : 0U) | (overrun ? RFR_OVERRUN : 0U); }
};

struct Mailbox {
  bool pending = false;
  Frame frame;
};

class Controller final : public sim::can::Participant {
 public:
  void init(unsigned index, int irq_fifo0, int irq_fifo1) {
    index_ = index;
    irq_[0] = irq_fifo0;
    irq_[1] = irq_fifo1;
  }

  // Detaching clears the bus's sender, so a frame still on the wire causes no later transmitted()
  // call into the emptied mailboxes.
  void reset() {
    sim::can::detach(*this);
    configured_ = false;
    silent_ = false;
    for (Mailbox& m : mailboxes_) m = Mailbox{};
    for (unsigned i = 0; i < 2; i++) {
      fifos_[i] = Fifo{};
      sim::irq_unpend(irq_[i]);
    }
    offered_ = -1;
  }

  // Resetting first detaches the controller, so configuring twice does not enter it on the bus
  // twice. The result is false when the bus has no place left.
  bool configure(bool silent) {
    reset();
    configured_ = sim::can::attach(index_, *this);
    silent_ = silent;
    return configured_;
  }

  // Accepts a frame only if its identifier is below that of every pending mailbox: with 0x100
  // waiting, 0x80 gets a mailbox, while 0x100 and 0x200 are refused and the caller has to try
  // again.
  bool push(uint32_t id, size_t size, const void* payload) {
    if (!configured_ || size > 8) return false;
    Mailbox* free_box = nullptr;
    for (Mailbox& m : mailboxes_) {
      if (m.pending && m.frame.id <= id) return false;  // keeps equal identifiers in push order
      if (!m.pending && free_box == nullptr) free_box = &m;
    }
    if (free_box == nullptr) return false;
    // The defaults of a new Frame make it an extended data frame and zero the bytes past the
    // payload.
    free_box->frame = Frame{};
    free_box->frame.id = id & 0x1FFFFFFFU;
    free_box->frame.size = static_cast<uint8_t>(size);
    if (size > 0) std::memcpy(free_box->frame.data, payload, size);
    free_box->pending = true;
    // An idle bus calls offer() from within this call, so the mailbox must be complete and pending
    // by now.
    sim::can::kick(index_);
    return true;
  }

  // Empties FIFO 0 before FIFO 1 and discards standard and remote frames on the way. All eight
  // data bytes are copied whatever the frame's size, so the payload buffer must hold eight.
  bool pop(uint32_t* id, size_t* size, uint8_t* payload) {
    for (unsigned i = 0; i < 2; i++) {
      while (fifos_[i].count > 0) {
        const Frame f = fifos_[i].take();
        update_line(i);
        if (!f.extended || f.remote) continue;
        *id = f.id;
        *size = f.size;
        std::memcpy(payload, f.data, sizeof f.data);
        return true;
      }
    }
    return false;
  }

  CanRxFifoStatus status() const { return CanRxFifoStatus{fifos_[0].status(), fifos_[1].status()}; }

  // Picks the pending mailbox with the lowest identifier and remembers it for transmitted(). The
  // bus does not ask again while a frame is on the wire, so a push in that time cannot change the
  // choice. A silent controller offers nothing but still receives.
  bool offer(Frame& out) override {
    offered_ = -1;
    if (!configured_ || silent_) return false;
    for (unsigned i = 0; i < NUM_MAILBOXES; i++) {
      if (mailboxes_[i].pending && (offered_ < 0 || mailboxes_[i].frame.id < mailboxes_[offered_].frame.id)) offered_ = static_cast<int>(i);
    }
    if (offered_ < 0) return false;
    out = mailboxes_[offered_].frame;
    return true;
  }

  void transmitted() override {
    if (offered_ >= 0) mailboxes_[offered_].pending = false;
    offered_ = -1;
  }

  void receive(const Frame& frame) override {
    if (!configured_) return;
    fifos_[0].put(frame);
    update_line(0);
  }

 private:
  // Run after each put and take, so the line drops only once the last frame is gone.
  void update_line(unsigned fifo) {
    if (fifos_[fifo].count > 0)
      sim::irq_pend(irq_[fifo]);
    else
      sim::irq_unpend(irq_[fifo]);
  }

  unsigned index_ = 0;
  int irq_[2] = {};
  bool configured_ = false;
  bool silent_ = false;
  Mailbox mailboxes_[NUM_MAILBOXES];
  Fifo fifos_[2];
  // Mailbox chosen by the latest offer(), or -1 for none.
  int offered_ = -1;
};

Controller g_controllers[NUM_CONTROLLERS];

void attach_lines() {
  g_controllers[0].init(0, IRQ_CAN1_RX0, IRQ_CAN1_RX1);
  g_controllers[1].init(1, IRQ_CAN2_RX0, IRQ_CAN2_RX1);
  sim::irq_attach(IRQ_CAN1_RX0, CAN1_RX0_IRQHandler);
  sim::irq_attach(IRQ_CAN1_RX1, CAN1_RX1_IRQHandler);
  sim::irq_attach(IRQ_CAN2_RX0, CAN2_RX0_IRQHandler);
  sim::irq_attach(IRQ_CAN2_RX1, CAN2_RX1_IRQHandler);
}
SIM_START_HOOK(attach_lines);

// A bit is one quantum plus both segments: prescaler 3 with segments 8 and 3 gives 36 MHz / (3 *
// 12) = 1 Mbit/s and passes, while prescaler 4 gives 750 kbit/s and is refused.
bool valid_timings(const BxCANTimings& t) {
  if (!bxCANTimingsInRange(t)) return false;
  const uint32_t quanta = 1U + t.bit_segment_1 + t.bit_segment_2;
  // The simulated buses run at one rate: a controller set to another would never see a valid frame.
  return CONTROLLER_CLOCK_HZ / (t.bit_rate_prescaler * quanta) == sim::can::BIT_RATE_BPS &&
         CONTROLLER_CLOCK_HZ % (t.bit_rate_prescaler * quanta) == 0;
}

}  // namespace

// Refused arguments leave the controller as it was, since the reset happens only in configure().
bool bxCANConfigure(uint8_t iface_index, const BxCANTimings& timings, bool silent) {
  if (iface_index >= NUM_CONTROLLERS || !valid_timings(timings)) return false;
  return g_controllers[iface_index].configure(silent);
}

bool bxCANPush(uint8_t iface_index, uint64_t current_time_usec, uint64_t deadline_usec, uint32_t extended_can_id, size_t payload_size,
               const void* payload) {
  if (iface_index >= NUM_CONTROLLERS) return false;
  // The deadline is checked only here: a frame already in a mailbox waits for the bus without
  // expiring.
  if (deadline_usec < current_time_usec) return true;  // stale: dropped, never sent
  return g_controllers[iface_index].push(extended_can_id, payload_size, payload);
}

bool bxCANPop(uint8_t iface_index, uint32_t* out_extended_can_id, size_t* out_payload_size, uint8_t* out_payload) {
  if (iface_index >= NUM_CONTROLLERS) return false;
  // Charged before the FIFOs are looked at, so an empty poll costs the same.
  sim::spin(POP_TICKS);
  return g_controllers[iface_index].pop(out_extended_can_id, out_payload_size, out_payload);
}

void can_hal_enable_and_reset(uint8_t iface_index) {
  if (iface_index < NUM_CONTROLLERS) g_controllers[iface_index].reset();
}

CanRxFifoStatus can_hal_read_rx_fifo_status(uint8_t iface_index) {
  if (iface_index >= NUM_CONTROLLERS) return CanRxFifoStatus{0, 0};
  return g_controllers[iface_index].status();
}
