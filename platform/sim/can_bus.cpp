// The simulated CAN buses: arbitration, frame timing and delivery (see can_bus.h).
#include "can_bus.h"

#include "board_sim.h"

namespace sim::can {
namespace {

constexpr ticks_t TICKS_PER_BIT = TICKS_PER_SECOND / BIT_RATE_BPS;
constexpr unsigned FIXED_TAIL_BITS = 1 + 1 + 1 + 7 + 3;  // CRC delimiter, ACK slot and delimiter, EOF, IFS

struct Bus {
  Participant* members[MAX_PARTICIPANTS] = {};
  unsigned count = 0;
  bool busy = false;
  Frame on_wire;
  Participant* sender = nullptr;  // null when the sender left while its frame was on the wire
  Event end_of_frame;
  BusStats stats;
};
Bus g_buses[MAX_BUSES];

// The bits from start of frame to the end of the data field, most significant first, as CAN sends them.
struct BitString {
  uint8_t bits[128];
  unsigned length = 0;
  void put(uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) bits[length++] = static_cast<uint8_t>((value >> i) & 1U);
  }
};

BitString unstuffed_bits(const Frame& f) {
  BitString s;
  s.put(0, 1);  // start of frame
  if (f.extended) {
    s.put(f.id >> 18, 11);
    s.put(1, 1);  // SRR
    s.put(1, 1);  // IDE
    s.put(f.id & 0x3FFFFU, 18);
    s.put(f.remote ? 1 : 0, 1);
    s.put(0, 2);  // r1, r0
  } else {
    s.put(f.id & 0x7FFU, 11);
    s.put(f.remote ? 1 : 0, 1);
    s.put(0, 2);  // IDE, r0
  }
  s.put(f.size, 4);
  if (!f.remote) {
    for (unsigned i = 0; i < f.size; i++) s.put(f.data[i], 8);
  }
  return s;
}

uint16_t crc15(const BitString& s) {
  uint16_t crc = 0;
  for (unsigned i = 0; i < s.length; i++) {
    const bool top = ((crc >> 14) & 1U) != s.bits[i];
    crc = static_cast<uint16_t>((crc << 1) & 0x7FFFU);
    if (top) crc ^= 0x4599U;
  }
  return crc;
}

unsigned stuff_bit_count(const BitString& s) {
  unsigned stuffed = 0;
  unsigned run = 0;
  uint8_t last = 2;
  for (unsigned i = 0; i < s.length; i++) {
    if (s.bits[i] == last) {
      run++;
    } else {
      last = s.bits[i];
      run = 1;
    }
    if (run == 5) {  // the inserted complement starts a new run
      stuffed++;
      last = static_cast<uint8_t>(1U - last);
      run = 1;
    }
  }
  return stuffed;
}

void arbitrate(Bus& bus);

void end_of_frame(void* ctx) {
  Bus& bus = *static_cast<Bus*>(ctx);
  bus.busy = false;
  const Frame frame = bus.on_wire;
  Participant* sender = bus.sender;
  bus.sender = nullptr;
  if (sender != nullptr) sender->transmitted();
  for (unsigned i = 0; i < bus.count; i++) {
    if (bus.members[i] != sender) bus.members[i]->receive(frame);
  }
  bus.stats.frames++;
  arbitrate(bus);
}

void arbitrate(Bus& bus) {
  if (bus.busy) return;
  Participant* winner = nullptr;
  Frame best;
  uint64_t best_key = ~uint64_t{0};
  for (unsigned i = 0; i < bus.count; i++) {
    Frame f;
    if (bus.members[i]->offer(f) && arbitration_key(f) < best_key) {
      best_key = arbitration_key(f);
      best = f;
      winner = bus.members[i];
    }
  }
  if (winner == nullptr) return;
  bus.busy = true;
  bus.on_wire = best;
  bus.sender = winner;
  const ticks_t duration = frame_bits(best) * TICKS_PER_BIT;
  bus.stats.busy_ticks += duration;
  bus.end_of_frame.fn = end_of_frame;
  bus.end_of_frame.ctx = &bus;
  event_arm(bus.end_of_frame, now() + duration);
}

}  // namespace

unsigned frame_bits(const Frame& frame) {
  BitString s = unstuffed_bits(frame);
  s.put(crc15(s), 15);
  return s.length + stuff_bit_count(s) + FIXED_TAIL_BITS;
}

uint64_t arbitration_key(const Frame& f) {
  // The bits up to the end of arbitration, dominant (0) first: base identifier, SRR or RTR, IDE,
  // extended identifier, RTR.
  const uint64_t base = f.extended ? (f.id >> 18) & 0x7FFU : f.id & 0x7FFU;
  if (!f.extended) return (base << 21) | (uint64_t{f.remote ? 1U : 0U} << 20);
  return (base << 21) | (uint64_t{1} << 20) | (uint64_t{1} << 19) | (uint64_t{f.id & 0x3FFFFU} << 1) | (f.remote ? 1U : 0U);
}

bool attach(unsigned bus_index, Participant& p) {
  Bus& bus = g_buses[bus_index];
  if (bus.count >= MAX_PARTICIPANTS) return false;
  bus.members[bus.count++] = &p;
  return true;
}

void detach(Participant& p) {
  for (Bus& bus : g_buses) {
    for (unsigned i = 0; i < bus.count; i++) {
      if (bus.members[i] != &p) continue;
      bus.members[i] = bus.members[--bus.count];
      if (bus.sender == &p) bus.sender = nullptr;
      break;
    }
  }
}

void kick(unsigned bus) { arbitrate(g_buses[bus]); }

unsigned interface_count() {
  const uint8_t minor = hw_minor();
  return minor == 1 || minor == 3 ? 2U : 1U;
}

BusStats bus_stats(unsigned bus) { return g_buses[bus].stats; }

}  // namespace sim::can
