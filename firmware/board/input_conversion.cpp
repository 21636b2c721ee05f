// Conversion of the raw input voltage and current of the motor ADC into volts and amperes, by the
// board's hardware revision: the input-voltage divider and the current amplifier's gain (the shunt
// resistance comes from the board's revision description).
#include "board/board.h"
#include "motor/realtime/adc.h"

namespace {

constexpr float ADC_VOLTS_PER_COUNT = ADC_REF_VOLTAGE / static_cast<float>(1 << ADC_RESOLUTION);

struct InputSensing {
  float top_resistance;     // of the input-voltage divider, ohm
  float bottom_resistance;  // ohm
  float amplifier_gain;     // of the current-sense amplifier
};
// By hardware minor revision.
constexpr InputSensing INPUT_SENSING[] = {
    {10000.0F, 1300.0F, 10.0F},
    {10000.0F, 1300.0F, 10.0F},
    {10000.0F, 1300.0F, 10.0F},
    {110000.0F, 3300.0F, 20.0F},
};
constexpr unsigned NUM_REVISIONS = sizeof(INPUT_SENSING) / sizeof(INPUT_SENSING[0]);

// (top + bottom) / bottom of the input-voltage divider; 0 until the first conversion.
float _voltage_scale;

// An unknown revision dies with 0.
const InputSensing& input_sensing() {
  const uint8_t minor = board::detect_hardware_version().minor;
  if (minor >= NUM_REVISIONS) board::die(0);
  return INPUT_SENSING[minor];
}

}  // namespace

float motor_adc_convert_input_voltage(int raw) {
  if (_voltage_scale == 0.0F) {
    const InputSensing& sensing = input_sensing();
    _voltage_scale = (sensing.top_resistance + sensing.bottom_resistance) / sensing.bottom_resistance;
  }
  const float unscaled = static_cast<float>(raw) * ADC_VOLTS_PER_COUNT;
  return unscaled * _voltage_scale;
}

float motor_adc_convert_input_current(int raw) {
  const float vout = static_cast<float>(raw) * ADC_VOLTS_PER_COUNT;
  const float vsense = vout / input_sensing().amplifier_gain;
  return vsense / board::get_current_shunt_resistance();
}
