// A test drive for the plant: six-step commutation on the rotor's electrical angle, switched as the
// firmware does it (forward table; complementary PWM in which the positive and the negative phase
// swap polarity for the rest of each period, with dead time at every edge).
#pragma once

#include "plant/plant.h"

namespace plant_test {

struct Drive {
  double duty = 1.0;          // mean line voltage / bus voltage, 0 to 1
  double advance_deg = 15.0;  // commutation this many electrical degrees early
  double pwm_period_s = 1.0 / 60000;
  double dead_time_s = 600e-9;
};

// Means over the end of a run, and the largest phase currents seen in that time.
struct Figures {
  double rpm;
  double ibus_a;
  double vbus_v;
  double torque_nm;
  double peak_phase_i_a[plant::NUM_PHASES];
};

// Drives the plant for `seconds` and returns the figures of the final `average_s`.
Figures run_six_step(const Drive& drive, double seconds, double average_s);

// The forward-table step (0 to 5) whose window contains electrical angle x (radians).
int step_at(double electrical_angle_rad, double advance_deg);

// Firmware forward commutation table: positive, negative and floating phase of each step.
struct Step {
  int positive, negative, floating;
};
constexpr Step FORWARD[6] = {{1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {0, 1, 2}, {2, 1, 0}, {2, 0, 1}};

}  // namespace plant_test
