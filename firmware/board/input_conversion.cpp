// Conversion of the raw input voltage and current of the motor ADC into volts and amperes, by the
// board's hardware revision: the input-voltage divider and the current amplifier's gain (the shunt
// resistance comes from the board's revision description).
#include "board/board.h"
#include "motor/realtime/adc.h"

namespace {

constexpr float ADC_VOLTS_PER_COUNT = ADC_REF_VOLTAGE / static_cast<float>(1 << ADC_RESOLUTION);
constexpr uint8_t LAST_REVISION_WITH_LOW_RANGE = 2;
constexpr uint8_t LAST_KNOWN_REVISION = 3;

// (top + bottom) / bottom of the input-voltage divider; 0 until the first conversion.
float _voltage_scale;

float voltage_divider_scale() {
  const uint8_t minor = board::detect_hardware_version().minor;
  if (minor > LAST_KNOWN_REVISION) board::die(0);
  const float top_resistance = minor <= LAST_REVISION_WITH_LOW_RANGE ? 10000.0F : 110000.0F;
  const float bottom_resistance = minor <= LAST_REVISION_WITH_LOW_RANGE ? 1300.0F : 3300.0F;
  return (top_resistance + bottom_resistance) / bottom_resistance;
}

float current_amplifier_gain() {
  const uint8_t minor = board::detect_hardware_version().minor;
  if (minor > LAST_KNOWN_REVISION) board::die(0);
  return minor <= LAST_REVISION_WITH_LOW_RANGE ? 10.0F : 20.0F;
}

}  // namespace

float motor_adc_convert_input_voltage(int raw) {
  if (_voltage_scale == 0.0F) _voltage_scale = voltage_divider_scale();
  const float unscaled = static_cast<float>(raw) * ADC_VOLTS_PER_COUNT;
  return unscaled * _voltage_scale;
}

float motor_adc_convert_input_current(int raw) {
  const float vout = static_cast<float>(raw) * ADC_VOLTS_PER_COUNT;
  const float vsense = vout / current_amplifier_gain();
  return vsense / board::get_current_shunt_resistance();
}
