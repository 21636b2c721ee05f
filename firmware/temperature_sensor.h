// Temperature of the board from up to three LM75B-type sensors on the board's I2C bus. No state
// survives a call; each read-out sleeps while it clocks the bus (about 20 ms per sensor, more with
// retries). Thread code only.
#pragma once

#include <cstdint>
#include <optional>

namespace temperature_sensor {

constexpr int max_number_of_sensors = 3;
constexpr int16_t KELVIN_OFFSET = 273;

// 7-bit addresses of the fitted sensors; none on this board.
extern std::optional<uint8_t> sensor_addresses[max_number_of_sensors];

// The highest reading of all sensors that answer, in kelvin, or 0 when none does. Each sensor
// gets three attempts, every failed one followed by a bus recovery.
int get_temperature_K();

// A temperature register (two bytes, big-endian, 11-bit two's complement in eighths of a degree
// in the top bits) in whole kelvin, the degrees truncated toward zero.
int16_t convert_lm75b_to_kelvin(const uint8_t raw[2]);

}  // namespace temperature_sensor
