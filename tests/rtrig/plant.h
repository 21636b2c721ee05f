// A small brushless motor for the real-time rig: three star-connected phases with trapezoidal
// back-EMF, winding resistance, a rotor with inertia, a propeller load and an outside torque or an
// imposed speed, fed by the bridge as the PWM registers command it. Double precision with the four
// basic operations only, so that every IEEE processor (the host, and the Cortex-M3 with software
// floating point) computes the same values, bit for bit.
#pragma once

#include <cstdint>

namespace rtrig {

// How the bridge drives the phases in one PWM period, as read back from the timer registers.
struct Drive {
  int positive = -1;  // phase driven in PWM mode 1, or -1 when the bridge freewheels
  int negative = -1;  // its complement (PWM mode 2)
  double duty = 0;    // compare value / period: the share of the period the positive phase is high
};

struct PlantParams {
  double supply_v = 16.0;
  double resistance_ohm = 0.0345;  // per phase
  double kt = 1.232e-2;            // N m/A, line to line
  int pole_pairs = 7;
  double inertia = 2.2e-4;   // kg m2, rotor and propeller
  double load_k = 3.4e-7;    // propeller: k w^2, N m/(rad/s)^2
  double friction = 2.0e-5;  // N m/(rad/s)
};

class Plant {
 public:
  explicit Plant(const PlantParams& params) : _p(params) {}

  // Advances the rotor by dt_s with the bridge as given.
  void step(const Drive& drive, double dt_s);
  // Holds the rotor at this mechanical speed (rad/s, signed) until released; 0 holds it still.
  void impose_speed(double mech_rad_s) {
    _imposed = true;
    _omega = mech_rad_s;
  }
  void release() { _imposed = false; }
  // Turns the rotor by an electrical angle at once (a mechanical shock).
  void jump(double electrical_turns);

  // Terminal voltages of the three phases dt_s after the last step, while the bridge is in the
  // on-time of its PWM period (the ADC samples there), clamped by the body diodes to the supply.
  void phase_voltages(const Drive& drive, double dt_s, double out[3]) const;
  double supply_current(const Drive& drive) const;

  double mech_speed() const { return _omega; }
  const PlantParams& params() const { return _p; }

 private:
  static double emf_shape(int phase, double angle);  // -1..1
  double emf_v(int phase, double angle) const;       // phase to star point
  double phase_current(const Drive& drive) const;

  PlantParams _p;
  double _angle = 0.1;  // electrical turns
  double _omega = 0;    // mechanical rad/s
  bool _imposed = false;
};

}  // namespace rtrig
