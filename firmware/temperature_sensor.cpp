/*
 * Reads each configured LM75B-type sensor in turn and reports the hottest; an address slot left
 * empty is skipped without touching the bus.
 */
#include "temperature_sensor.h"

#include <array>

#include "board/i2c.h"

namespace temperature_sensor {

std::optional<uint8_t> sensor_addresses[max_number_of_sensors];

namespace {

constexpr int ATTEMPTS = 3;
constexpr uint8_t TEMPERATURE_REGISTER = 0x00;

std::optional<int16_t> read_sensor(uint8_t address) {
  for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
    uint8_t raw[2] = {};
    if (board::i2c_exchange(address, &TEMPERATURE_REGISTER, 1, raw, 2) == 0) return convert_lm75b_to_kelvin(raw);
    // Runs after the last failed attempt too, so the next sensor starts on a recovered bus.
    board::i2c_reset();
  }
  return std::nullopt;
}

std::array<std::optional<int16_t>, max_number_of_sensors> try_read() {
  std::array<std::optional<int16_t>, max_number_of_sensors> readings{};
  for (std::size_t i = 0; i < readings.size(); i++) {
    if (sensor_addresses[i].has_value()) readings[i] = read_sensor(*sensor_addresses[i]);
  }
  return readings;
}

}  // namespace

int16_t convert_lm75b_to_kelvin(const uint8_t raw[2]) {
  // For example 0x19 0x00 gives 6400, 200 eighths, 25 degrees, 298 K; 0xFF 0xE0 gives -1 eighth,
  // which truncates to 0 degrees, 273 K.
  const auto value = static_cast<int16_t>(static_cast<uint16_t>(raw[0] << 8 | raw[1]));
  const int eighths = value >> 5;
  return static_cast<int16_t>(eighths / 8 + KELVIN_OFFSET);
}

int get_temperature_K() {
  int highest = -32768;
  for (const std::optional<int16_t>& reading : try_read()) {
    if (reading.has_value() && *reading > highest) highest = *reading;
  }
  // Converted readings are at least 145 K, so a negative value means no sensor answered.
  return highest < 0 ? 0 : highest;
}

}  // namespace temperature_sensor
