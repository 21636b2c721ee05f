#include "plant.h"

namespace rtrig {

namespace {

// Shape of phase 0's back-EMF over the six sectors of an electrical turn (-1 low, +1 high, 0
// rising or falling through zero); phase k lags by k thirds of a turn. Sector s is where the
// forward commutation step s belongs.
constexpr int SHAPE[6] = {-1, 0, 1, 1, 0, -1};
constexpr int RISING_SECTOR = 1;
constexpr double TWO_PI = 6.283185307179586;

double wrap_turns(double a) {
  while (a >= 1.0) a -= 1.0;
  while (a < 0.0) a += 1.0;
  return a;
}

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

double Plant::emf_shape(int phase, double angle) {
  const double a = wrap_turns(angle) * 6.0;
  int sector = static_cast<int>(a);
  if (sector > 5) sector = 5;
  const double frac = a - sector;
  const int s = (sector + 2 * phase) % 6;
  if (SHAPE[s] != 0) return SHAPE[s];
  return (s == RISING_SECTOR) ? (2.0 * frac - 1.0) : (1.0 - 2.0 * frac);
}

double Plant::emf_v(int phase, double angle) const { return emf_shape(phase, angle) * (_p.kt / 2.0) * _omega; }

double Plant::phase_current(const Drive& drive) const {
  if (drive.positive < 0) return 0;
  const double applied = (2.0 * drive.duty - 1.0) * _p.supply_v;
  return (applied - (emf_v(drive.positive, _angle) - emf_v(drive.negative, _angle))) / (2.0 * _p.resistance_ohm);
}

void Plant::step(const Drive& drive, double dt_s) {
  if (!_imposed) {
    double torque = 0;
    if (drive.positive >= 0) {
      torque = (emf_shape(drive.positive, _angle) - emf_shape(drive.negative, _angle)) * (_p.kt / 2.0) * phase_current(drive);
    }
    const double load = _p.load_k * _omega * (_omega < 0 ? -_omega : _omega) + _p.friction * _omega;
    _omega += (torque - load) / _p.inertia * dt_s;
  }
  _angle = wrap_turns(_angle + _omega * _p.pole_pairs / TWO_PI * dt_s);
}

void Plant::jump(double electrical_turns) { _angle = wrap_turns(_angle + electrical_turns); }

void Plant::phase_voltages(const Drive& drive, double dt_s, double out[3]) const {
  const double angle = _angle + _omega * _p.pole_pairs / TWO_PI * dt_s;
  double emf[3];
  for (int k = 0; k < 3; k++) emf[k] = emf_v(k, angle);
  if (drive.positive < 0) {
    // All phases open: the sense dividers to ground hold the star point at minus the mean EMF.
    const double star = -(emf[0] + emf[1] + emf[2]) / 3.0;
    for (int k = 0; k < 3; k++) out[k] = clamp(star + emf[k], 0, _p.supply_v);
    return;
  }
  const double star = _p.supply_v / 2.0 - (emf[drive.positive] + emf[drive.negative]) / 2.0;
  for (int k = 0; k < 3; k++) out[k] = clamp(star + emf[k], 0, _p.supply_v);
  out[drive.positive] = _p.supply_v;
  out[drive.negative] = 0;
}

double Plant::supply_current(const Drive& drive) const {
  const double i = phase_current(drive) * (2.0 * drive.duty - 1.0);
  return i > 0 ? i : 0;
}

}  // namespace rtrig
