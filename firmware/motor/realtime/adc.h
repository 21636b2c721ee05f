// ADC samples of the motor: three phase voltages, input voltage and current, time-stamped.
#pragma once

#include <cstdint>

struct motor_adc_sample {
  uint64_t timestamp;  // hnsec, middle of the conversion window
  int phase_values[3];
  int input_voltage;
  int input_current;
};

motor_adc_sample motor_adc_get_last_sample();
float motor_adc_convert_input_voltage(int raw);
float motor_adc_convert_input_current(int raw);
