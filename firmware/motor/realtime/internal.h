// Shared within the interrupt-level motor code: the forced-rotation detector fed by the commutation
// control, and the fixed-point arithmetic of the back-EMF zero-cross detector.
#pragma once

#include <cstdint>

#include "motor/realtime/adc.h"
#include "motor/realtime/api.h"
#include "motor/realtime/pwm.h"

// Forced-rotation detector: votes for a direction from idle samples. Init and reset run in thread
// context with the controller idle; the update runs in the ADC interrupt only.
void motor_forced_rotation_detector_init();
void motor_forced_rotation_detector_reset();
void motor_forced_rotation_detector_update_from_adc_callback(const motor_pwm_commutation_step* comm_table,
                                                             const motor_adc_sample* adc_sample);
motor_rtctl_forced_rotation motor_forced_rotation_detector_get_state();

constexpr int MAX_BEMF_SAMPLES = 8;
constexpr int64_t LEAST_SQUARES_MULT = 1 << 17;

// A back-EMF line y(x) = (slope * x + yintercept) / LEAST_SQUARES_MULT, x in hnsec.
struct bemf_line {
  int64_t slope;
  int64_t yintercept;
};

// Least-squares line through n points (2 <= n <= MAX_BEMF_SAMPLES, x >= 0, x below 2^24, |y| below
// 2^12; the 64-bit sums and products stay clear of overflow within these). Integer only, divisions
// truncate toward zero. Returns false when the points share one x (no line). Constant time,
// ISR-safe.
constexpr bool solve_least_squares(int n, const int32_t data_x[], const int data_y[], bemf_line* out) {
  int64_t sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (int i = 0; i < n; i++) {
    sx += data_x[i];
    sy += data_y[i];
    sxy += int64_t(data_x[i]) * data_y[i];
    sxx += int64_t(data_x[i]) * data_x[i];
  }
  const int64_t a = sx * sy - n * sxy;
  const int64_t b = sx * sx - n * sxx;
  if (b == 0) return false;
  out->slope = (a * LEAST_SQUARES_MULT + b / 2) / b;
  out->yintercept = (sy * LEAST_SQUARES_MULT - out->slope * sx + n / 2) / n;
  return true;
}

// Zero of the line, rounded: x where y(x) changes sign. False for a flat line (no zero).
constexpr bool bemf_line_zero(const bemf_line& line, int32_t* out_x) {
  if (line.slope == 0) return false;
  *out_x = int32_t((line.slope / 2 - line.yintercept) / line.slope);
  return true;
}
