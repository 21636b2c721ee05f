// Cost of the motor plant as the PWM model drives it: nine segments per PWM period, commutating on
// the rotor angle (once per period) while an outside drive holds the speed. Prints nanoseconds per advance() call and
// virtual seconds per wall second for the plant alone. Usage: bench_plant [virtual-seconds]
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "plant/plant.h"

namespace {

using plant::Switch;

constexpr double TWO_PI = 6.283185307179586;
constexpr int FORWARD[6][3] = {{1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {0, 1, 2}, {2, 1, 0}, {2, 0, 1}};

struct Pattern {
  const char* motor;
  double rpm;
  double pwm_hz;
  double duty;
};

enum class Half {
  forward,
  reverse,
  dead
};

void switches(Half half, Switch out[3]) {
  const double x = plant::sense().electrical_angle_rad;
  const int k = static_cast<int>(std::floor((x + TWO_PI / 4 + TWO_PI / 24) / (TWO_PI / 6))) % 6;
  const int* s = FORWARD[k];
  out[s[2]] = Switch::off;
  out[s[0]] = half == Half::forward ? Switch::high : half == Half::reverse ? Switch::low : Switch::off;
  out[s[1]] = half == Half::forward ? Switch::low : half == Half::reverse ? Switch::high : Switch::off;
}

// One PWM period as the PWM model integrates it: dead time after the period's edge, the on-time up
// to the ADC window, the four sampling instants 1.17 us apart (the plant is read at each), the rest
// of the on-time, dead time after the compare edge, the reverse polarity to the period's end.
double run(const Pattern& p, double seconds, long& calls) {
  plant::select_motor(p.motor);
  plant::set_supply_v(16);
  plant::set_spin_rpm(p.rpm);
  plant::reset();
  const double period = 1.0 / p.pwm_hz;
  const double dead = 600e-9;
  const double slot = 1.17e-6;
  const double on = 0.5 * (1 + p.duty) * period;
  const double window_start = 0.5 * on - 2 * slot;
  const struct {
    Half half;
    double dt;
    bool read;
  } seg[9] = {{Half::dead, dead, false},
              {Half::forward, window_start - dead, false},
              {Half::forward, 0.5 * slot, true},
              {Half::forward, slot, true},
              {Half::forward, slot, true},
              {Half::forward, slot, true},
              {Half::forward, on - window_start - 3.5 * slot, false},
              {Half::dead, dead, false},
              {Half::reverse, period - on - dead, false}};
  calls = 0;
  double sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (double t = 0; t < seconds; t += period) {
    Switch sw[3][3];
    for (Half h : {Half::forward, Half::reverse, Half::dead}) switches(h, sw[static_cast<int>(h)]);
    for (const auto& s : seg) {
      plant::advance(sw[static_cast<int>(s.half)], s.dt);
      if (s.read) sink += plant::sense().phase_v[0];
      calls++;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (sink == 0.125) std::puts("");  // keeps the reads
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const Pattern patterns[] = {
      {"b", 0, 60000, 0.0},     {"b", 3000, 60000, 0.3},  {"b", 8000, 60000, 0.8},
      {"a", 25000, 60000, 0.8}, {"a", 25000, 75000, 0.8}, {"c", 5000, 20000, 0.8},
  };
  std::printf("%-6s %8s %8s %6s %10s %12s\n", "motor", "rpm", "pwm_hz", "duty", "ns/call", "virtual_s/s");
  for (const Pattern& p : patterns) {
    long calls = 0;
    const double wall = run(p, seconds, calls);
    std::printf("%-6s %8.0f %8.0f %6.2f %10.1f %12.1f\n", p.motor, p.rpm, p.pwm_hz, p.duty, wall * 1e9 / calls, seconds / wall);
  }
  // The firmware's objects are linked into every benchmark and are never destroyed.
  fflush(stdout);
  _exit(0);
}
