// Conversion of the raw input voltage and current of the motor ADC into volts and amperes, with the
// input-voltage divider, the current amplifier's gain and the shunt of the board's revision.
#include "board/board.h"
#include "motor/realtime/adc.h"

namespace {

constexpr float ADC_VOLTS_PER_COUNT = ADC_REF_VOLTAGE / static_cast<float>(1 << ADC_RESOLUTION);

// (top + bottom) / bottom of the input-voltage divider; 0 until the first conversion.
float _voltage_scale;

float voltage_divider_scale() {
  const board::RevisionDescription& hw = board::describe_hardware();
  return (hw.voltage_divider_top + hw.voltage_divider_bottom) / hw.voltage_divider_bottom;
}

}  // namespace

float motor_adc_convert_input_voltage(int raw) {
  if (_voltage_scale == 0.0F) _voltage_scale = voltage_divider_scale();
  const float unscaled = static_cast<float>(raw) * ADC_VOLTS_PER_COUNT;
  return unscaled * _voltage_scale;
}

float motor_adc_convert_input_current(int raw) {
  const board::RevisionDescription& hw = board::describe_hardware();
  const float vout = static_cast<float>(raw) * ADC_VOLTS_PER_COUNT;
  const float vsense = vout / hw.current_amplifier_gain;
  return vsense / hw.current_shunt_resistance;
}
