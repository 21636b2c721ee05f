/*
 * Runs the plant model open loop in six-step commutation. Each slice of time reads the rotor angle
 * from plant::sense(), looks up the table step for it, turns the PWM segment's polarity into phase
 * switches and advances the plant until the segment ends or the next step begins, whichever is
 * sooner. Nothing here resets the plant, so a run carries on from the state the caller left.
 */
#include "six_step.h"

#include <cmath>

namespace plant_test {
namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double STEP_RAD = TWO_PI / 6;
constexpr double DEG = TWO_PI / 360;

using plant::Switch;

enum class Polarity {
  forward,
  reverse,
  dead
};

void switches_for(const Step& s, Polarity p, Switch out[plant::NUM_PHASES]) {
  out[s.floating] = Switch::off;
  out[s.positive] = p == Polarity::forward ? Switch::high : p == Polarity::reverse ? Switch::low : Switch::off;
  out[s.negative] = p == Polarity::forward ? Switch::low : p == Polarity::reverse ? Switch::high : Switch::off;
}

// Time until the rotor reaches the next step boundary at its present speed (infinite when still).
double time_to_next_step(double x, double advance_deg) {
  // Step k begins at k x 60 - 90 - advance degrees, as in step_at(). With 15 degrees of advance, x
  // = 0 lies in step 1 and the boundary is at 2 x 60 - 105 = 15 degrees.
  const double offset = (90.0 + advance_deg) * DEG;
  const double boundary = (std::floor((x + offset) / STEP_RAD) + 1) * STEP_RAD - offset;
  const plant::Sense& s = plant::sense();
  const double omega_e = s.rotor_rpm * TWO_PI / 60.0 * (plant::motor().magnet_poles / 2.0);
  // The extra nanosecond carries the rotor past the boundary, so rounding cannot leave it just
  // short and produce a string of tiny slices.
  return omega_e > 0 ? (boundary - x) / omega_e + 1e-9 : 1e300;
}

struct Accumulator {
  Figures sum{};
  double time = 0;
  void add(double dt) {
    // Read after the plant has advanced, so each slice is weighted with its closing values.
    const plant::Sense& a = plant::sense();
    sum.rpm += a.rotor_rpm * dt;
    sum.ibus_a += a.ibus * dt;
    sum.vbus_v += a.vbus * dt;
    sum.torque_nm += a.torque_nm * dt;
    for (int k = 0; k < plant::NUM_PHASES; k++) {
      sum.peak_phase_i_a[k] = std::fmax(sum.peak_phase_i_a[k], std::fabs(a.phase_i[k]));
    }
    time += dt;
  }
  Figures result() const {
    Figures f{sum.rpm / time, sum.ibus_a / time, sum.vbus_v / time, sum.torque_nm / time, {}};
    for (int k = 0; k < plant::NUM_PHASES; k++) f.peak_phase_i_a[k] = sum.peak_phase_i_a[k];
    return f;
  }
};

}  // namespace

// Step k is centred on the peak of its line EMF, at (k - 1) x 60 degrees.
int step_at(double x, double advance_deg) {
  const int k = static_cast<int>(std::floor((x + (90.0 + advance_deg) * DEG) / STEP_RAD));
  // The second modulo brings negative angles into 0 to 5: k = -1 gives 5.
  return ((k % 6) + 6) % 6;
}

Figures run_six_step(const Drive& d, double seconds, double average_s) {
  // One PWM period: forward polarity for the on-time, dead time, reverse polarity, dead time.
  const double t_on = d.duty >= 1 ? d.pwm_period_s : 0.5 * (1 + d.duty) * d.pwm_period_s - d.dead_time_s;
  const struct {
    Polarity p;
    double length;
  } segments[4] = {{Polarity::forward, t_on},
                   {Polarity::dead, d.duty >= 1 ? 0 : d.dead_time_s},
                   {Polarity::reverse, d.duty >= 1 ? 0 : d.pwm_period_s - t_on - 2 * d.dead_time_s},
                   {Polarity::dead, d.duty >= 1 ? 0 : d.dead_time_s}};
  Accumulator acc;
  // Checked between whole periods only, so a run may overshoot `seconds` by part of a period.
  for (double t = 0; t < seconds;) {
    for (const auto& seg : segments) {
      for (double left = seg.length; left > 0;) {
        const double x = plant::sense().electrical_angle_rad;
        const double dt = std::fmin(left, time_to_next_step(x, d.advance_deg));
        Switch sw[plant::NUM_PHASES];
        switches_for(FORWARD[step_at(x, d.advance_deg)], seg.p, sw);
        plant::advance(sw, dt);
        left -= dt;
        t += dt;
        if (t > seconds - average_s) acc.add(dt);
      }
    }
  }
  return acc.result();
}

}  // namespace plant_test
