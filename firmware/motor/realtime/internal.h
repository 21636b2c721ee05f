// Shared within the interrupt-level motor code: the forced-rotation detector fed by the commutation
// control, and the fixed-point arithmetic of the back-EMF zero-cross detector.
#pragma once

#include <cstdint>

#include "motor/realtime/adc.h"
#include "motor/realtime/api.h"
#include "motor/realtime/pwm.h"

// Forced-rotation detector: votes for a direction from idle samples. Init and reset run in thread
// context with the controller idle; the update runs in the ADC interrupt only and returns the
// direction of the step change the sample made, NONE when it made none that votes.
void motor_forced_rotation_detector_init();
void motor_forced_rotation_detector_reset();
motor_rtctl_forced_rotation motor_forced_rotation_detector_update_from_adc_callback(const motor_pwm_commutation_step* comm_table,
                                                                                    const motor_adc_sample* adc_sample);
motor_rtctl_forced_rotation motor_forced_rotation_detector_get_state();

// Where an outside rotation has the rotor: the step of the table last fed that the phase voltages
// match, the time between the last two voting step changes, the spread of the phase voltages
// (highest minus lowest, raw) over the step that ended at the last one, and its time. Read under
// PRIMASK for a consistent copy.
struct motor_forced_rotation_step {
  int index;
  uint32_t period_hnsec;
  int spread;
  uint64_t timestamp;
};
motor_forced_rotation_step motor_forced_rotation_detector_get_step();

constexpr int MAX_BEMF_SAMPLES = 8;
constexpr int64_t LEAST_SQUARES_MULT = 1 << 17;

// Quotient of a 64-bit dividend by a 32-bit divisor when the quotient fits in 32 bits (the high
// word of the dividend below the divisor): two steps of 16-bit digits, each one 32-bit hardware
// division with at most two corrections. The Cortex-M3 has no 64-bit division instruction, and the
// library's routine takes several hundred cycles. Constant time, ISR-safe.
constexpr uint32_t udiv64_32(uint64_t dividend, uint32_t divisor) {
  constexpr uint32_t DIGIT = 1U << 16;
  if ((dividend >> 32) == 0) return static_cast<uint32_t>(dividend) / divisor;  // one division
  const auto low = static_cast<uint32_t>(dividend);
  if (divisor < DIGIT) {  // a small divisor takes two digits as they come, with no corrections
    const uint32_t upper = (static_cast<uint32_t>(dividend >> 32) << 16) | (low >> 16);
    const uint32_t q1 = upper / divisor;
    const uint32_t lower = ((upper - q1 * divisor) << 16) | (low & 0xFFFFU);
    return (q1 << 16) | (lower / divisor);
  }
  const int shift = __builtin_clz(divisor);
  const uint32_t v = divisor << shift;
  const uint32_t v1 = v >> 16;
  const uint32_t v0 = v & 0xFFFFU;
  const uint64_t u = dividend << shift;  // the high word stays below v, so nothing is lost
  const auto u32 = static_cast<uint32_t>(u >> 32);
  const auto u10 = static_cast<uint32_t>(u);
  const uint32_t u1 = u10 >> 16;
  const uint32_t u0 = u10 & 0xFFFFU;

  // The first digit; 0 without a division when the high word is below v1 (a quotient below 2^16,
  // the usual case of the line fit's slope).
  uint32_t q1 = 0;
  uint32_t u21 = (u32 << 16) | u1;
  if (u32 >= v1) {
    q1 = u32 / v1;
    uint32_t rhat = u32 - q1 * v1;
    while (q1 >= DIGIT || q1 * v0 > ((rhat << 16) | u1)) {
      q1--;
      rhat += v1;
      if (rhat >= DIGIT) break;
    }
    u21 = (u32 << 16) + u1 - q1 * v;
  }
  uint32_t q0 = u21 / v1;
  uint32_t rhat = u21 - q0 * v1;
  while (q0 >= DIGIT || q0 * v0 > ((rhat << 16) | u0)) {
    q0--;
    rhat += v1;
    if (rhat >= DIGIT) break;
  }
  return (q1 << 16) + q0;
}

// n / d for d != 0: through udiv64_32 whenever the magnitudes allow (they do on every per-sample
// path of the detector), else the library's division. ISR-safe.
constexpr uint64_t udiv_trunc(uint64_t n, uint64_t d) {
  if (d > 0xFFFFFFFFU || (n >> 32) >= d) return n / d;
  return udiv64_32(n, static_cast<uint32_t>(d));
}

// n / d for a divisor that fits in 32 bits, truncating toward zero as the C++ operator does, through
// udiv64_32 whenever the quotient fits in 32 bits. Always inline, as the next one: a call would cost
// the line fit more than the code it saves. ISR-safe.
[[gnu::always_inline]] constexpr int64_t div_trunc_by32(int64_t n, int32_t d) {
  const uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint32_t ud = d < 0 ? 0U - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
  const uint64_t uq = (un >> 32) < ud ? udiv64_32(un, ud) : un / ud;
  const auto q = static_cast<int64_t>(uq);
  return (n < 0) != (d < 0) ? -q : q;
}

// The same, with one 32-bit division when the dividend fits in 32 bits too.
[[gnu::always_inline]] constexpr int64_t div_trunc32(int64_t n, int32_t d) {
  const auto n_low = static_cast<int32_t>(n);
  if (n == n_low && d != -1) return n_low / d;  // -1 would overflow on the lowest dividend
  return div_trunc_by32(n, d);
}

// The same for any divisor. ISR-safe.
constexpr int64_t div_trunc(int64_t n, int64_t d) {
  const auto d_low = static_cast<int32_t>(d);
  if (d == d_low) return div_trunc32(n, d_low);
  const uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  const auto q = static_cast<int64_t>(udiv_trunc(un, ud));
  return (n < 0) != (d < 0) ? -q : q;
}

// A back-EMF line y(x) = (slope * x + yintercept) / LEAST_SQUARES_MULT, x in hnsec.
struct bemf_line {
  int64_t slope;
  int64_t yintercept;
};

// Sums of a fit window for the least-squares line, x counted from the window's oldest point. The
// detector keeps them up to date point by point in 32-bit arithmetic, modulo 2^32: they are exact
// whenever the window spans less than BEMF_NARROW_SPAN hnsec (|y| below 2^12, at most
// MAX_BEMF_SAMPLES points), which every window of consecutive samples does at 20 kHz and up. A
// wider window takes exact sums anew from its points (bemf_wide_sums). ISR-safe, constant time.
constexpr uint32_t BEMF_NARROW_SPAN = 1U << 12;

struct bemf_sums {
  uint32_t x, y, xy, xx;
};

constexpr void bemf_sums_add(bemf_sums* s, uint32_t dx, int y) {
  const auto uy = static_cast<uint32_t>(y);
  s->x += dx;
  s->y += uy;
  s->xy += dx * uy;
  s->xx += dx * dx;
}

// Drops the oldest point (x 0, value y) and counts x from the next one, d hnsec later, for the
// `remaining` points left.
constexpr void bemf_sums_drop_oldest(bemf_sums* s, int y, int remaining, uint32_t d) {
  const auto m = static_cast<uint32_t>(remaining);
  s->y -= static_cast<uint32_t>(y);
  s->xx -= d * (2 * s->x - m * d);
  s->xy -= d * s->y;
  s->x -= m * d;
}

// The exact sums, wide enough for any window.
struct bemf_wide_sums {
  int64_t x, y, xy, xx;
};

// Least-squares line through the n points of the sums (2 <= n), for the 32-bit sums of a narrow
// window or the 64-bit ones of any: the same integers either way. Divisions truncate toward zero.
// Returns false when the points share one x (no line). Constant time, ISR-safe.
template <typename Sum>
constexpr bool solve_least_squares(int n, Sum sx, Sum sy, Sum sxy, Sum sxx, bemf_line* out) {
  const int64_t a = int64_t(sx) * sy - int64_t(n) * sxy;
  const int64_t b = int64_t(sx) * sx - int64_t(n) * sxx;
  if (b == 0) return false;
  // The slope's dividend is scaled up: it hardly ever fits in 32 bits, its divisor in a narrow window does.
  const int64_t slope_dividend = a * LEAST_SQUARES_MULT + b / 2;
  const auto b_low = static_cast<int32_t>(b);
  out->slope = b == b_low ? div_trunc_by32(slope_dividend, b_low) : div_trunc(slope_dividend, b);
  out->yintercept = div_trunc32(int64_t(sy) * LEAST_SQUARES_MULT - out->slope * sx + n / 2, n);
  return true;
}

constexpr bool solve_least_squares(int n, const bemf_sums& s, bemf_line* out) {
  return solve_least_squares<int32_t>(n, static_cast<int32_t>(s.x), static_cast<int32_t>(s.y), static_cast<int32_t>(s.xy),
                                      static_cast<int32_t>(s.xx), out);
}

constexpr bool solve_least_squares(int n, const bemf_wide_sums& s, bemf_line* out) {
  return solve_least_squares<int64_t>(n, s.x, s.y, s.xy, s.xx, out);
}

// Zero of the line, rounded: x where y(x) changes sign. False for a flat line (no zero).
constexpr bool bemf_line_zero(const bemf_line& line, int32_t* out_x) {
  if (line.slope == 0) return false;
  *out_x = int32_t(div_trunc(line.slope / 2 - line.yintercept, line.slope));
  return true;
}
