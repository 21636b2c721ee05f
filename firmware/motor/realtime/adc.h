// ADC sampling of the motor: once per PWM period, at the point the PWM stage places inside the
// on-time, the three phase voltages (each converted twice and averaged), the input voltage and the
// input current, time-stamped with the motor clock and handed to the commutation control from the
// priority-0 ADC interrupt. Plus the board's conversion of raw input voltage and current.
#pragma once

#include <cstdint>

#include "platform/adc_hal.h"

constexpr float ADC_REF_VOLTAGE = 3.3F;
constexpr int ADC_RESOLUTION = 12;
constexpr int MOTOR_ADC_RESOLUTION = ADC_RESOLUTION;

// The conversion window as the PWM stage must fit it into the on-time: four conversions of 1170 ns,
// started 1.5 conversions before the middle of the on-time, and not earlier than the blanking time
// after a switching edge.
constexpr int MOTOR_ADC_SAMPLE_WINDOW_NANOSEC = 4680;
constexpr int MOTOR_ADC_SYNC_ADVANCE_NANOSEC = 1755;
constexpr int MOTOR_ADC_MIN_BLANKING_TIME_NANOSEC = 9000;

struct motor_adc_sample {
  uint64_t timestamp;   // hnsec, middle of the conversion window
  int phase_values[3];  // raw phase voltages 0..4095 of phases 0, 1, 2
  int input_voltage;    // raw, 0..4095
  int input_current;    // raw, 0..4095
};

// Sets up both converters and their DMA, calibrates them and enables the interrupt at priority 0;
// delivery is on afterwards. 0, or -1 when the shunt resistance is not within 0.000001..1 ohm
// (nothing is set up then). Once, from thread context, after motor_pwm_init and motor_timer_init;
// blocks for a few microseconds.
int motor_adc_init(float current_shunt_resistance);

// Delivery of samples to motor_adc_sample_callback (the end-of-sequence interrupt); conversions and
// DMA go on either way. Motor interrupts, or a thread holding PRIMASK. Inline: two register
// accesses, on the path of every commutation.
inline void motor_adc_enable_from_isr() {
  adc1_clear_status();
  adc1_enable_eoc_irq(true);
}
inline void motor_adc_disable_from_isr() { adc1_enable_eoc_irq(false); }

// Copy of the last delivered sample, consistent (taken under PRIMASK). Threads, PRIMASK clear.
motor_adc_sample motor_adc_get_last_sample();

// hnsec between two samples, from the PWM period (166 at 60 kHz). Any context.
uint32_t motor_adc_sampling_period_hnsec();

// Provided by the commutation control: called from the ADC interrupt for every delivered sample.
void motor_adc_sample_callback(const motor_adc_sample* sample);

// Raw input voltage in volts and raw input current in amperes for the board's hardware revision
// (divider, amplifier gain, shunt); an unknown revision ends in board::die(0). Threads.
float motor_adc_convert_input_voltage(int raw);
float motor_adc_convert_input_current(int raw);
