// Simulated open-drain I2C bus with LM75B slaves. A line is high only when nobody pulls it low.
// Slaves react to the line levels after every change the master makes: they sample data on a
// rising clock edge and change their data output after a falling one, as real slaves do.
#include <cstdio>
#include <cstdlib>

#include "i2c_bus_sim.h"
#include "platform/i2c_pins.h"

namespace {

// Runs the bus one line change at a time. A pin write records the master's pull and calls
// update_bus, which compares the combined levels with the stored g_scl and g_sda and passes clock
// edges, STARTs and STOPs to every sensor's state machine. The sensors may then pull data
// themselves, so the level is worked out again before it is stored. Pin reads return only the
// stored levels, so code that changes a pull outside update_bus must call it afterwards.
enum class Phase {
  idle,
  address,
  ack_address,
  receive,
  ack_receive,
  transmit,
  ack_transmit
};

struct Lm75b {
  uint8_t address = 0;
  uint8_t registers[2] = {};  // the temperature register, most significant byte first
  bool nack = false;
  unsigned hold_data_clocks = 0;

  Phase phase = Phase::idle;
  uint8_t shift = 0;
  unsigned bits = 0;
  bool reading = false;
  // Its parity selects the register byte, even for the most significant one; a byte written by the
  // master sets it back to 0.
  unsigned next_byte = 0;
  bool pulls_data = false;
};

constexpr unsigned MAX_SENSORS = 4;
Lm75b g_sensors[MAX_SENSORS];
unsigned g_num_sensors = 0;

bool g_master_scl_low = false;
bool g_master_sda_low = false;
bool g_clock_held = false;
bool g_scl = true;
bool g_sda = true;
sim::I2cRecord g_record;

bool scl_level() { return !g_master_scl_low && !g_clock_held; }

bool sda_level() {
  if (g_master_sda_low) return false;
  for (unsigned i = 0; i < g_num_sensors; i++) {
    if (g_sensors[i].pulls_data || g_sensors[i].hold_data_clocks > 0) return false;
  }
  return true;
}

// Valid in any phase, so a repeated START abandons whatever the sensor was doing and frees the
// data line.
void begin_address(Lm75b& s) {
  s.phase = Phase::address;
  s.shift = 0;
  s.bits = 0;
  s.pulls_data = false;
}

void drive_transmit_bit(Lm75b& s) {
  const uint8_t byte = s.registers[s.next_byte % 2];
  // Most significant bit first, pulling only for zeros: 0x19 pulls for bits 0 to 2 and releases
  // the line for bit 3.
  s.pulls_data = ((byte >> (7 - s.bits)) & 1U) == 0;
}

void on_rising_clock(Lm75b& s, bool data) {
  switch (s.phase) {
    case Phase::address:
    case Phase::receive:
      s.shift = static_cast<uint8_t>(s.shift << 1 | (data ? 1U : 0U));
      s.bits++;
      break;
    case Phase::transmit:
      s.bits++;
      break;
    case Phase::ack_transmit:
      g_record.master_acks.push_back(!data);
      // Going idle here, before the falling edge, is what keeps that edge from starting another
      // byte.
      if (data) s.phase = Phase::idle;  // not acknowledged: the master ends the read
      break;
    default:
      break;
  }
}

void on_falling_clock(Lm75b& s) {
  // Counted in every phase, even idle, so a stuck sensor lets go after enough clocks whether or
  // not it was addressed.
  if (s.hold_data_clocks > 0) s.hold_data_clocks--;
  switch (s.phase) {
    case Phase::address:
      // The falling edge that follows a START arrives with bits still 0 and is passed over here.
      if (s.bits < 8) break;
      // The low bit is the direction: 0x91 is address 0x48 with a read. On a mismatch the sensor
      // leaves the line alone, which the master sees as no acknowledge.
      if ((s.shift >> 1) != s.address || s.nack) {
        s.phase = Phase::idle;
        break;
      }
      s.reading = (s.shift & 1U) != 0;
      s.phase = Phase::ack_address;
      s.pulls_data = true;
      break;
    case Phase::ack_address:
      s.bits = 0;
      s.shift = 0;
      if (s.reading) {
        s.phase = Phase::transmit;
        // The acknowledge pulse has just ended, so the first data bit must be on the line now,
        // before the next rising edge samples it.
        drive_transmit_bit(s);
      } else {
        s.phase = Phase::receive;
        s.pulls_data = false;
      }
      break;
    case Phase::receive:
      if (s.bits < 8) break;
      s.next_byte = 0;  // the byte written is the pointer register; only the temperature exists
      s.phase = Phase::ack_receive;
      s.pulls_data = true;
      break;
    case Phase::ack_receive:
      s.phase = Phase::receive;
      s.bits = 0;
      s.shift = 0;
      s.pulls_data = false;
      break;
    case Phase::transmit:
      if (s.bits < 8) {
        drive_transmit_bit(s);
      } else {
        s.phase = Phase::ack_transmit;
        // All eight bits have been clocked out; releasing the line leaves the ninth pulse to the
        // master's acknowledge.
        s.pulls_data = false;
      }
      break;
    case Phase::ack_transmit:
      s.next_byte++;
      s.bits = 0;
      s.phase = Phase::transmit;
      drive_transmit_bit(s);
      break;
    case Phase::idle:
      s.pulls_data = false;
      break;
  }
}

// Settles the lines after a change: slaves react to edges, which may change the data line again.
void update_bus() {
  const bool scl = scl_level();
  const bool sda_before = g_sda;
  bool sda = sda_level();
  // A clock change takes precedence: a data change found in the same call is never taken for a
  // START or STOP.
  if (scl != g_scl) {
    g_record.level_changes++;
    for (unsigned i = 0; i < g_num_sensors; i++) {
      if (scl) {
        // Every sensor samples the level computed before the loop, so their order does not matter.
        on_rising_clock(g_sensors[i], sda);
      } else {
        on_falling_clock(g_sensors[i]);
      }
    }
    if (!scl) g_record.clock_pulses++;
    g_scl = scl;
    // A falling edge may have changed what the sensors pull; without this g_sda would keep the old
    // level.
    sda = sda_level();
  } else if (scl && sda != sda_before) {
    // Data changing while the clock is high: a START (falling) or a STOP (rising).
    for (unsigned i = 0; i < g_num_sensors; i++) {
      if (!sda) {
        // Every sensor listens after a START; those with another address drop out after the eighth
        // bit.
        begin_address(g_sensors[i]);
      } else {
        g_sensors[i].phase = Phase::idle;
        g_sensors[i].pulls_data = false;
      }
    }
    if (!sda)
      g_record.starts++;
    else
      g_record.stops++;
    sda = sda_level();
  }
  if (sda != g_sda) g_record.level_changes++;
  g_sda = sda;
}

bool is_scl(unsigned port, unsigned pin) { return port == I2C_SCL_PORT && pin == I2C_SCL_PIN; }
bool is_sda(unsigned port, unsigned pin) { return port == I2C_SDA_PORT && pin == I2C_SDA_PIN; }

void drive(unsigned port, unsigned pin, bool low) {
  if (is_scl(port, pin)) {
    g_master_scl_low = low;
  } else if (is_sda(port, pin)) {
    g_master_sda_low = low;
  } else {
    fprintf(stderr, "torvin-sim: GPIO port %u pin %u is not wired as an open-drain line\n", port, pin);
    std::abort();
  }
  update_bus();
}

Lm75b& sensor(int handle) {
  if (handle < 0 || static_cast<unsigned>(handle) >= g_num_sensors) {
    fprintf(stderr, "torvin-sim: no I2C sensor %d\n", handle);
    std::abort();
  }
  return g_sensors[handle];
}

}  // namespace

// Setting a pin only releases the line, which stays low while a sensor or the clock hold still
// pulls it.
void gpio_pin_set(unsigned port, unsigned pin) { drive(port, pin, false); }
void gpio_pin_clear(unsigned port, unsigned pin) { drive(port, pin, true); }

bool gpio_pin_read(unsigned port, unsigned pin) {
  if (is_scl(port, pin)) return g_scl;
  if (is_sda(port, pin)) return g_sda;
  fprintf(stderr, "torvin-sim: GPIO port %u pin %u is not wired as an open-drain line\n", port, pin);
  std::abort();
}

namespace sim {

// The handle is the sensor's index in order of adding. A raw value of 0x1900 is stored as 0x19,
// then 0x00.
int i2c_add_lm75b(uint8_t address, uint16_t raw_temperature) {
  if (g_num_sensors == MAX_SENSORS) {
    fprintf(stderr, "torvin-sim: at most %u I2C sensors\n", MAX_SENSORS);
    std::abort();
  }
  Lm75b& s = g_sensors[g_num_sensors];
  s = Lm75b{};
  s.address = address;
  s.registers[0] = static_cast<uint8_t>(raw_temperature >> 8);
  s.registers[1] = static_cast<uint8_t>(raw_temperature);
  return static_cast<int>(g_num_sensors++);
}

void i2c_lm75b_set_nack(int handle, bool nack) { sensor(handle).nack = nack; }

void i2c_lm75b_hold_data_low(int handle, unsigned clocks) {
  sensor(handle).hold_data_clocks = clocks;
  // If both lines were high, this pull is itself a data fall with the clock high, so it counts as
  // a START.
  update_bus();
}

void i2c_hold_clock_low(bool hold) {
  g_clock_held = hold;
  // If the master has already released the clock, ending the hold delivers the delayed rising edge
  // here.
  update_bus();
}

const I2cRecord& i2c_record() { return g_record; }
// Clears only the counts and acknowledges; line levels and sensor phases carry on.
void i2c_clear_record() { g_record = I2cRecord{}; }

}  // namespace sim
