// The simulated I2C bus on PB8 (clock) and PB9 (data): open-drain lines that read low while the
// master or any slave pulls them low, with LM75B-type temperature sensors as slaves. The bit-level
// protocol runs for real: the slaves follow START, STOP and the clock edges the firmware makes.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// Adds a sensor answering at the 7-bit address; raw is its temperature register (0x1900 = 25 C).
// Returns its handle.
int i2c_add_lm75b(uint8_t address, uint16_t raw_temperature);
// Faults of one sensor: it no longer acknowledges its address; it holds the data line low for the
// next `clocks` clock pulses, releasing it after the last one's falling edge (a slave stuck in the
// middle of a byte).
void i2c_lm75b_set_nack(int sensor, bool nack);
void i2c_lm75b_hold_data_low(int sensor, unsigned clocks);
// A slave holding the clock line low (clock stretching without end) while set.
void i2c_hold_clock_low(bool hold);

// What happened on the bus since start (or the last i2c_clear_record).
struct I2cRecord {
  unsigned clock_pulses = 0;  // falling edges of the clock line (completed pulses, STARTs included)
  unsigned starts = 0;        // including repeated STARTs
  unsigned stops = 0;
  unsigned level_changes = 0;     // of either line
  std::vector<bool> master_acks;  // per byte read by the master: true when it acknowledged
};
const I2cRecord& i2c_record();
void i2c_clear_record();

}  // namespace sim
