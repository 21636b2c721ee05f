// Motor and inverter integration. Every phase has the same R and L, so with the star point
// eliminated each conducting phase current relaxes exponentially, with the one time constant L/R,
// towards the current its applied voltage would drive: i(t) = iss + (i0 - iss) exp(-t R / L).
// Within a sub-step the bus and the back-EMF are held at their mean values; events (a diode current
// reaching zero, a floating terminal reaching a rail) split the sub-step. Phase sets are bit masks
// (bit k = phase k) to keep the per-call work small: the PWM model calls advance() several hundred
// thousand times per simulated second.
#include "plant.h"

#include <cmath>

#include "plant_model.h"

namespace plant {
namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double SQRT3_2 = 0.8660254037844386;
constexpr double DIODE_V = 0.8;         // body diode carrying phase current
constexpr double LEAK_DIODE_V = 0.3;    // body diode carrying only the sense dividers' microamperes
constexpr double SWITCH_R_OHM = 0.005;  // on-resistance of one switch (matters only in a shoot-through)
constexpr double MAX_SUBSTEP_S = 10e-6;
constexpr double MAX_SUBSTEP_RAD = 0.1;
constexpr double SPIN_DRIVE_TAU_S = 0.002;
constexpr int MAX_EVENTS_PER_SUBSTEP = 8;
constexpr int STEPS_PER_ANGLE_SYNC = 4096;
constexpr unsigned ALL_PHASES = 7;

constexpr unsigned bit(int k) { return 1U << k; }
constexpr int count(unsigned mask) { return static_cast<int>((mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1)); }

struct Derived {
  double pole_pairs;
  double ke1;    // fundamental phase-to-star back-EMF amplitude per mechanical rad/s
  double tau_s;  // L / R
  double inv_tau;
  double inv_r;
  double inv_inertia;
  double spin_gain;     // outside drive: torque per rad/s of speed error
  double g_supply;      // 1 / supply resistance
  double inv_c;         // 1 / bulk capacitance
  double coulomb_nm;    // friction and hysteresis: constant torque against the motion
  double viscous_nm_s;  // eddy losses and windage: torque proportional to speed
};

struct State {
  double i[NUM_PHASES];  // from the bridge into each motor phase
  double theta_m;        // [0, 2 pi)
  double theta_e;        // pole pairs x theta_m, [0, 2 pi)
  double sin_e, cos_e;   // of theta_e, advanced by rotation between resynchronisations
  int steps_since_sync;
  double omega_m;
  double alpha;               // angular acceleration of the last sub-step
  double vc;                  // bulk capacitor (bus at the board)
  double ibus;                // from the supply
  double shape[NUM_PHASES];   // back-EMF per unit of ke1 x speed at theta_e
  double torque_nm;           // mean over the last advance()
  double torque_impulse_nms;  // over the sub-steps of the present advance()
};

// What the bridge does to the motor while the switches stay as they are.
struct Bridge {
  unsigned driven;               // connected phases whose leg has a switch on
  unsigned free;                 // connected phases with both switches off: a diode conducts or nothing does
  double frac[NUM_PHASES];       // leg output / bus voltage while a switch is on (off legs: 0)
  double bus_share[NUM_PHASES];  // share of a driven phase's current that comes from the bus
  double shoot_g;                // conductance of the shoot-throughs across the bus
};

// Which phases conduct in one interval, and the node solution for the present bus and back-EMF.
// A terminal is at a x vc + b; w is 1 for a conducting phase, else 0.
struct Circuit {
  unsigned conducting;
  unsigned open;  // free phases carrying nothing (terminal = star point + own back-EMF)
  int n;          // number of conducting phases
  double inv_n;
  double a[NUM_PHASES], b[NUM_PHASES], w[NUM_PHASES];
  double bus_share[NUM_PHASES];  // share of each phase current the bus carries
  double v[NUM_PHASES];
  double iss[NUM_PHASES];
  double vn;
};

Motor g_motor = preset_b();
Derived g_d{};
Faults g_faults{};
unsigned g_connected = ALL_PHASES;
double g_supply_v = 16.0;
bool g_spin = false;
double g_spin_omega = 0;
double g_outside_torque_nm = 0;
State g_s{};
Sense g_sense{};

// Plain comparisons: the library's fmin/fmax honour NaN rules and are calls, not instructions.
double min_of(double a, double b) { return b < a ? b : a; }
double max_of(double a, double b) { return b > a ? b : a; }

double wrap_angle(double x) {
  if (x >= TWO_PI) x -= TWO_PI;
  if (x < 0) x += TWO_PI;
  if (x >= TWO_PI || x < 0) {  // more than a turn in one step (only from set_rotor)
    x = std::fmod(x, TWO_PI);
    if (x < 0) x += TWO_PI;
  }
  return x;
}

// exp(-x) for x >= 0; a short series where sub-steps put it (x well below 1), the library beyond.
double exp_neg(double x) {
  if (x > 0.25) return std::exp(-x);
  if (x < 0.02) return 1 - x * (1 - x * 0.5 * (1 - x * (1.0 / 3) * (1 - x * 0.25)));  // error below 3e-11
  // Taylor terms to x^8 (error below 1.1e-11 for x <= 0.25), grouped to shorten the dependency chain.
  const double x2 = x * x;
  const double x4 = x2 * x2;
  const double lo = (1 - x) + x2 * (0.5 - x * (1.0 / 6));
  const double hi = ((1.0 / 24) - x * (1.0 / 120)) + x2 * ((1.0 / 720) - x * (1.0 / 5040));
  return lo + x4 * (hi + x4 * (1.0 / 40320));
}

// Phase k leads phase 0 by k x 120 electrical degrees, so that stepping through the firmware's
// forward commutation table turns the rotor at positive speed. The third harmonic of the shape is
// the same in all three phases: with the star point isolated and the currents summing to zero it
// moves only the star point, so the integration leaves it out and the sense adds it there.
void emf_shape(double s, double c, double out[NUM_PHASES]) {
  out[0] = s;
  out[1] = -0.5 * s + SQRT3_2 * c;
  out[2] = -0.5 * s - SQRT3_2 * c;
}

double third_harmonic_shape(double s) { return g_motor.third_harmonic * (3.0 * s - 4.0 * s * s * s); }

// Exact angles and their sine and cosine from the mechanical angle.
void synchronise_angles() {
  g_s.theta_e = wrap_angle(std::fmod(g_s.theta_m * g_d.pole_pairs, TWO_PI));
  g_s.sin_e = std::sin(g_s.theta_e);
  g_s.cos_e = std::cos(g_s.theta_e);
  g_s.steps_since_sync = 0;
  emf_shape(g_s.sin_e, g_s.cos_e, g_s.shape);
}

// Turns the rotor by d_m mechanical radians (electrical step at most about 0.1 rad). Sine and
// cosine follow by a rotation with series terms (error below 1e-13 per step); an exact
// resynchronisation every few thousand steps keeps rounding from accumulating.
void rotate(double d_m) {
  g_s.theta_m = wrap_angle(g_s.theta_m + d_m);
  if (++g_s.steps_since_sync >= STEPS_PER_ANGLE_SYNC) {
    synchronise_angles();
    return;
  }
  const double d = d_m * g_d.pole_pairs;
  g_s.theta_e = wrap_angle(g_s.theta_e + d);
  const double d2 = d * d;
  double sd, cd;
  if (d2 < 4e-4) {  // the short segments around the ADC's sampling instants
    sd = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20)));
    cd = 1 - d2 * 0.5 * (1 - d2 * (1.0 / 12));
  } else {
    sd = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20) * (1 - d2 * (1.0 / 42))));
    cd = 1 - d2 * 0.5 * (1 - d2 * (1.0 / 12) * (1 - d2 * (1.0 / 30) * (1 - d2 * (1.0 / 56))));
  }
  const double s = g_s.sin_e * cd + g_s.cos_e * sd;
  const double c = g_s.cos_e * cd - g_s.sin_e * sd;
  g_s.sin_e = s;
  g_s.cos_e = c;
  emf_shape(s, c, g_s.shape);
}

void derive() {
  const double kt = 60.0 / (TWO_PI * g_motor.kv_rpm_per_v);
  g_d.pole_pairs = g_motor.magnet_poles / 2.0;
  // Makers' KV is the DC-equivalent constant: the line-to-line EMF averaged over a 60 degree
  // commutation step. For a sinusoidal line EMF of peak sqrt(3) ke1 w that mean is
  // sqrt(3) ke1 w * 3 / pi = kt w.
  g_d.ke1 = kt * M_PI / (3.0 * std::sqrt(3.0));
  g_d.tau_s = g_motor.l_phase_h / g_motor.r_phase_ohm;
  g_d.inv_tau = 1.0 / g_d.tau_s;
  g_d.inv_r = 1.0 / g_motor.r_phase_ohm;
  g_d.inv_inertia = 1.0 / g_motor.inertia_kg_m2;
  g_d.spin_gain = g_motor.inertia_kg_m2 / SPIN_DRIVE_TAU_S;
  g_d.g_supply = 1.0 / g_motor.supply_r_ohm;
  g_d.inv_c = 1.0 / g_motor.bulk_c_f;
  // The no-load current overcomes the losses at the no-load speed; half of that torque is taken
  // as constant (friction, hysteresis), half as proportional to speed (eddy currents, windage).
  const double loss_nm = kt * g_motor.no_load_current_a;
  const double v_emf = g_motor.no_load_voltage_v - 2.0 * g_motor.r_phase_ohm * g_motor.no_load_current_a;
  const double omega0 = v_emf > 0 ? v_emf / kt : 1.0;
  g_d.coulomb_nm = 0.5 * loss_nm;
  g_d.viscous_nm_s = 0.5 * loss_nm / omega0;
}

Bridge bridge_from(const Switch sw[NUM_PHASES]) {
  Bridge b{};
  for (int k = 0; k < NUM_PHASES; k++) {
    const Switch stuck = g_faults.stuck_on[k];
    const bool high = sw[k] == Switch::high || stuck == Switch::high;
    const bool low = sw[k] == Switch::low || stuck == Switch::low;
    if (high && low) {
      b.frac[k] = 0.5;  // two equal switches across the bus
      b.bus_share[k] = 0.5;
      b.shoot_g += 1.0 / (2.0 * SWITCH_R_OHM);
    } else if (high) {
      b.frac[k] = 1.0;
      b.bus_share[k] = 1.0;
    }
    if (!high && !low) b.free |= bit(k);
  }
  b.driven = ~b.free & g_connected & ALL_PHASES;
  b.free &= g_connected;
  return b;
}

// Roles from the bridge and the current signs. start_low/start_high: free phases whose low/high
// diode starts to conduct now (current still 0).
void set_roles(const Bridge& br, const double i[NUM_PHASES], unsigned start_low, unsigned start_high, Circuit& c) {
  c.conducting = br.driven;
  c.open = 0;
#pragma GCC unroll 3
  for (int k = 0; k < NUM_PHASES; k++) {
    c.a[k] = br.frac[k];
    c.b[k] = 0;
    c.bus_share[k] = br.bus_share[k];
    if (!(br.free & bit(k))) continue;
    if (i[k] > 0 || (i[k] == 0 && (start_low & bit(k)))) {
      c.conducting |= bit(k);
      c.b[k] = -DIODE_V;
    } else if (i[k] < 0 || (i[k] == 0 && (start_high & bit(k)))) {
      c.conducting |= bit(k);
      c.a[k] = 1;
      c.b[k] = DIODE_V;
      c.bus_share[k] = 1;
    } else {
      c.open |= bit(k);
    }
  }
#pragma GCC unroll 3
  for (int k = 0; k < NUM_PHASES; k++) c.w[k] = (c.conducting & bit(k)) ? 1.0 : 0.0;
  c.n = count(c.conducting);
  c.inv_n = c.n == 3 ? 1.0 / 3 : 0.5;
}

// Nothing conducts: the sense dividers hold the star point where their currents cancel, unless a
// terminal would leave the rails, where a body diode clamps it at a few microamperes.
double idle_star_point(const Circuit& c, const double e[NUM_PHASES], double vc) {
  if (c.open == 0) return 0;
  double lo = 1e300, hi = -1e300, se = 0;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (!(c.open & bit(k))) continue;
    lo = min_of(lo, e[k]);
    hi = max_of(hi, e[k]);
    se += e[k];
  }
  const int n_open = count(c.open);
  const double vn_min = -LEAK_DIODE_V - lo;
  const double vn_max = vc + LEAK_DIODE_V - hi;
  const double vn = -se * (n_open == 1 ? 1.0 : n_open == 2 ? 0.5 : 1.0 / 3);
  return vn_min > vn_max ? 0.5 * (vn_min + vn_max) : min_of(max_of(vn, vn_min), vn_max);
}

// Terminal voltages, star point and the currents the conducting phases relax towards.
void solve_nodes(const double e[NUM_PHASES], double vc, Circuit& c) {
#pragma GCC unroll 3
  for (int k = 0; k < NUM_PHASES; k++) c.v[k] = c.a[k] * vc + c.b[k];
  if (c.n >= 2) {
    c.vn = (c.w[0] * (c.v[0] - e[0]) + c.w[1] * (c.v[1] - e[1]) + c.w[2] * (c.v[2] - e[2])) * c.inv_n;
#pragma GCC unroll 3
    for (int k = 0; k < NUM_PHASES; k++) c.iss[k] = c.w[k] * (c.v[k] - c.vn - e[k]) * g_d.inv_r;
    return;
  }
  c.iss[0] = c.iss[1] = c.iss[2] = 0;
  if (c.n == 1) {
    const int k = c.conducting == 1 ? 0 : c.conducting == 2 ? 1 : 2;
    c.vn = c.v[k] - e[k];
  } else {
    c.vn = idle_star_point(c, e, vc);
  }
}

// Open phases whose open-circuit voltage lies beyond a rail by more than a diode drop start to
// conduct. Returns true if any did (the roles must be set again).
bool find_starting_diodes(const Circuit& c, const double e[NUM_PHASES], double vc, unsigned candidates, unsigned& start_low,
                          unsigned& start_high) {
  if (c.conducting == 0) {
    // Current needs two paths: the highest EMF through its high diode, the lowest through its low one.
    int kh = -1, kl = -1;
    for (int k = 0; k < NUM_PHASES; k++) {
      if (!(candidates & bit(k))) continue;
      if (kh < 0 || e[k] > e[kh]) kh = k;
      if (kl < 0 || e[k] < e[kl]) kl = k;
    }
    if (kh < 0 || kh == kl || e[kh] - e[kl] <= vc + 2.0 * DIODE_V) return false;
    start_high |= bit(kh);
    start_low |= bit(kl);
    return true;
  }
  bool any = false;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (!(candidates & bit(k))) continue;
    const double v = c.vn + e[k];
    if (v > vc + DIODE_V) {
      start_high |= bit(k);
      any = true;
    } else if (v < -DIODE_V) {
      start_low |= bit(k);
      any = true;
    }
  }
  return any;
}

// Started phases whose current would flow the wrong way stay open; returns them.
unsigned inconsistent_starts(const Circuit& c, unsigned start_low, unsigned start_high) {
  unsigned wrong = 0;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (((start_low & bit(k)) && !(c.iss[k] > 0)) || ((start_high & bit(k)) && !(c.iss[k] < 0))) wrong |= bit(k);
  }
  return wrong;
}

// Earliest time within t_max at which a diode current reaches zero; t_max if none does.
// x_max = exp(-t_max / tau) tells cheaply whether a current changes sign within t_max.
double first_diode_stop(const Circuit& c, unsigned diodes, const double i[NUM_PHASES], double t_max, double x_max, int& which) {
  double t_first = t_max;
  which = -1;
#pragma GCC unroll 3
  for (int k = 0; k < NUM_PHASES; k++) {
    if (!(diodes & bit(k)) || i[k] == 0) continue;
    const double iss = c.iss[k];
    const double end = iss + (i[k] - iss) * x_max;
    if ((i[k] > 0 && end > 0) || (i[k] < 0 && end < 0)) continue;
    const double t = min_of(t_max, -g_d.tau_s * std::log(iss / (iss - i[k])));
    if (which < 0 || t < t_first) {
      t_first = t;
      which = k;
    }
  }
  return t_first;
}

void keep_current_sum_zero(unsigned conducting, double i[NUM_PHASES]) {
  double sum = 0;
  int big = -1;
  for (int k = 0; k < NUM_PHASES; k++) {
    sum += i[k];
    if ((conducting & bit(k)) && i[k] != 0 && (big < 0 || std::fabs(i[k]) > std::fabs(i[big]))) big = k;
  }
  if (big >= 0) i[big] -= sum;
}

struct Integrals {
  double charge_c;    // bridge current integrated over the sub-step
  double torque_nms;  // electromagnetic torque integrated over the sub-step
};

// Currents after t seconds in circuit c (x = exp(-t / tau)); adds the charge the bus delivers and
// the torque impulse to out.
void relax(const Circuit& c, const double shape[NUM_PHASES], double t, double x, Integrals& out) {
  double* i = g_s.i;
  const double span = g_d.tau_s * (1.0 - x);
  double q[NUM_PHASES];
#pragma GCC unroll 3
  for (int k = 0; k < NUM_PHASES; k++) {
    q[k] = c.iss[k] * t + (i[k] - c.iss[k]) * span;
    i[k] = c.iss[k] + (i[k] - c.iss[k]) * x;
  }
  out.charge_c += c.bus_share[0] * q[0] + c.bus_share[1] * q[1] + c.bus_share[2] * q[2];
  out.torque_nms += g_d.ke1 * (shape[0] * q[0] + shape[1] * q[1] + shape[2] * q[2]);
}

bool open_phases_within_rails(const Circuit& c, const double e[NUM_PHASES], double vc) {
  bool within = true;
#pragma GCC unroll 3
  for (int k = 0; k < NUM_PHASES; k++) {
    const double v = c.vn + e[k];
    if ((c.open & bit(k)) && (v > vc + DIODE_V || v < -DIODE_V)) within = false;
  }
  return within;
}

// Electrical part of one sub-step of length h with the bus at vc and back-EMF e (shape: e per unit
// of ke1 x speed). c holds the roles on entry (set if roles_valid) and on return.
void electrical_substep(const Bridge& br, const double e[NUM_PHASES], const double shape[NUM_PHASES], double vc, double h, bool roles_valid,
                        Integrals& out, Circuit& c) {
  out = {0, 0};
  // The common interval: only driven phases conduct and no floating terminal reaches a rail.
  if (roles_valid && c.n >= 2 && c.conducting == br.driven) {
    solve_nodes(e, vc, c);
    if (c.open == 0 || open_phases_within_rails(c, e, vc)) {
      relax(c, shape, h, exp_neg(h * g_d.inv_tau), out);
      return;
    }
  }
  unsigned start_low = 0, start_high = 0, blocked = 0;
  double* i = g_s.i;
  double t_left = h;
  if (!roles_valid) set_roles(br, i, 0, 0, c);
  for (int events = 0;; events++) {
    solve_nodes(e, vc, c);
    if (events < MAX_EVENTS_PER_SUBSTEP) {
      const unsigned candidates = c.open & ~blocked;
      if (candidates != 0 && find_starting_diodes(c, e, vc, candidates, start_low, start_high)) {
        set_roles(br, i, start_low, start_high, c);
        continue;
      }
      const unsigned wrong = (start_low | start_high) != 0 ? inconsistent_starts(c, start_low, start_high) : 0;
      if (wrong != 0) {
        blocked |= wrong;
        start_low &= ~wrong;
        start_high &= ~wrong;
        set_roles(br, i, start_low, start_high, c);
        continue;
      }
    }
    if (c.n < 2) {
      i[0] = i[1] = i[2] = 0;
      return;
    }
    const double x_left = exp_neg(t_left * g_d.inv_tau);
    int stopping = -1;
    const unsigned diodes = c.conducting & ~br.driven;
    const double t = diodes != 0 && events < MAX_EVENTS_PER_SUBSTEP ? first_diode_stop(c, diodes, i, t_left, x_left, stopping) : t_left;
    relax(c, shape, t, t == t_left ? x_left : exp_neg(t * g_d.inv_tau), out);
    t_left -= t;
    if (stopping >= 0) {
      i[stopping] = 0;
      keep_current_sum_zero(c.conducting, i);
      start_low = start_high = 0;
      set_roles(br, i, 0, 0, c);
    } else if ((start_low | start_high) != 0) {
      start_low = start_high = 0;  // the started currents now carry their own sign
    }
    if (!(t_left > 0) || stopping < 0) return;
  }
}

double load_torque_without_coulomb(double omega) { return g_motor.prop_k_nm_s2 * omega * std::fabs(omega) + g_d.viscous_nm_s * omega; }

// The outside drive's torque that holds the set speed against the load (0 without a drive).
double g_spin_hold_nm = 0;

void update_spin_hold() {
  g_spin_hold_nm = g_spin ? load_torque_without_coulomb(g_spin_omega) + std::copysign(g_d.coulomb_nm, g_spin_omega) : 0;
}

double outside_torque(double omega) {
  return g_outside_torque_nm + (g_spin ? g_spin_hold_nm + g_d.spin_gain * (g_spin_omega - omega) : 0.0);
}

// Rotor speed after h seconds with the mean electromagnetic torque t_em; Coulomb friction holds a
// still rotor until the other torques exceed it, and stops a rotor whose speed would change sign.
double next_speed(double omega, double t_em, double h) {
  if (g_faults.locked_rotor) return 0;
  const double t_net = t_em + outside_torque(omega) - load_torque_without_coulomb(omega);
  const double k = h * g_d.inv_inertia;
  if (omega == 0) {
    if (std::fabs(t_net) <= g_d.coulomb_nm) return 0;
    return k * (t_net - std::copysign(g_d.coulomb_nm, t_net));
  }
  const double next = omega + k * (t_net - std::copysign(g_d.coulomb_nm, omega));
  if ((next > 0) != (omega > 0) && std::fabs(t_net) <= g_d.coulomb_nm) return 0;
  return next;
}

// Bulk capacitor over h seconds: charged from the supply through its resistance, drained by the
// bridge (mean current) and by any shoot-through (a conductance across the bus).
void capacitor_substep(double bridge_i, double shoot_g, double h) {
  const double g_src = g_d.g_supply;
  const double g = g_src + shoot_g;
  const double r = shoot_g == 0 ? g_motor.supply_r_ohm : 1.0 / g;
  const double v_inf = (g_supply_v * g_src - bridge_i) * r;
  const double x = exp_neg(h * g * g_d.inv_c);
  g_s.vc = v_inf + (g_s.vc - v_inf) * x;
  g_s.ibus = (g_supply_v - g_s.vc) * g_src;
}

void substep(const Bridge& br, double h, bool roles_valid, Circuit& c) {
  // Back-EMF: the mean of its values at both ends of the sub-step, the rotor turning at its mean
  // speed predicted from the last acceleration; the speed follows from the mean torque afterwards.
  double shape_mid[NUM_PHASES], e[NUM_PHASES];
  for (int k = 0; k < NUM_PHASES; k++) shape_mid[k] = g_s.shape[k];
  const double omega = g_s.omega_m;
  const double omega_mid = g_faults.locked_rotor ? 0.0 : omega + 0.5 * g_s.alpha * h;
  rotate(omega_mid * h);
  const double emf_scale = g_d.ke1 * omega_mid;
  for (int k = 0; k < NUM_PHASES; k++) {
    shape_mid[k] = 0.5 * (shape_mid[k] + g_s.shape[k]);
    e[k] = emf_scale * shape_mid[k];
  }
  // The bus at its predicted mean over the sub-step: the capacitor moves by the bridge current of
  // its start (a sub-step of 10 us at 30 A moves it by some 0.3 V).
  double i_bridge = 0;
  if (roles_valid) {
    i_bridge = c.bus_share[0] * g_s.i[0] + c.bus_share[1] * g_s.i[1] + c.bus_share[2] * g_s.i[2];
  } else {
    for (int k = 0; k < NUM_PHASES; k++) {
      i_bridge += ((br.free & bit(k)) ? (g_s.i[k] < 0 ? 1.0 : 0.0) : br.bus_share[k]) * g_s.i[k];
    }
  }
  const double vc_mid = max_of(0.0, g_s.vc + 0.5 * h * g_d.inv_c * (g_s.ibus - i_bridge - br.shoot_g * g_s.vc));
  Integrals q;
  electrical_substep(br, e, shape_mid, vc_mid, h, roles_valid, q, c);
  const double inv_h = 1.0 / h;
  capacitor_substep(q.charge_c * inv_h, br.shoot_g, h);
  g_s.torque_impulse_nms += q.torque_nms;
  g_s.omega_m = next_speed(omega, q.torque_nms * inv_h, h);
  g_s.alpha = (g_s.omega_m - omega) * inv_h;
}

// The bridge for every combination of switch states (index: sw0 + 3 sw1 + 9 sw2), rebuilt when the
// faults change; the PWM model changes the switches several times per period.
constexpr int NUM_BRIDGES = 27;
Bridge g_bridges[NUM_BRIDGES];
const Bridge* g_bridge = &g_bridges[0];
// Roles of the circuit at the end of the last call; valid while the switches stay the same.
Circuit g_circuit{};
bool g_roles_valid = false;
bool g_sense_stale = true;

int bridge_index(const Switch sw[NUM_PHASES]) {
  return static_cast<int>(sw[0]) + 3 * static_cast<int>(sw[1]) + 9 * static_cast<int>(sw[2]);
}

void build_bridges() {
  for (int n = 0; n < NUM_BRIDGES; n++) {
    const Switch sw[NUM_PHASES] = {static_cast<Switch>(n % 3), static_cast<Switch>(n / 3 % 3), static_cast<Switch>(n / 9)};
    g_bridges[n] = bridge_from(sw);
  }
}

uint64_t g_changes = 0;

// After a change from outside: roles and sense are derived afresh.
void refresh_sense() {
  g_roles_valid = false;
  g_sense_stale = true;
  g_changes++;
}

// Saliency: with phase inductances L_k = L (1 - s_k) the changing currents divide the applied
// voltage unequally, and the star point moves from where equal inductances put it by
// sum(u_k / L_k) / sum(1 / L_k), u_k = L di_k/dt = R (iss_k - i_k), over the conducting phases.
// The currents themselves are integrated with the mean inductance (an error of the order of s in
// how di/dt divides); the shift is what a floating terminal shows, most of all with the rotor still.
double saliency_star_shift(const Circuit& c) {
  if (g_motor.saliency == 0 || c.n < 2) return 0;
  const double s = g_s.sin_e, co = g_s.cos_e;
  const double cos2 = co * co - s * s, sin2 = 2 * s * co;
  // cos(2 theta_e + 4 pi k / 3) for k = 0, 1, 2
  const double swing[NUM_PHASES] = {cos2, -0.5 * cos2 + SQRT3_2 * sin2, -0.5 * cos2 - SQRT3_2 * sin2};
  double num = 0, den = 0;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (!(c.conducting & bit(k))) continue;
    const double inv_l = 1.0 / (1.0 - g_motor.saliency * swing[k]);
    num += g_motor.r_phase_ohm * (c.iss[k] - g_s.i[k]) * inv_l;
    den += inv_l;
  }
  return num / den;
}

void update_sense() {
  Circuit& c = g_circuit;
  if (!g_roles_valid) {
    set_roles(*g_bridge, g_s.i, 0, 0, c);
    g_roles_valid = true;
  }
  double e[NUM_PHASES];
  const double emf_scale = g_d.ke1 * g_s.omega_m;
  for (int k = 0; k < NUM_PHASES; k++) e[k] = emf_scale * g_s.shape[k];
  solve_nodes(e, g_s.vc, c);
  c.vn += saliency_star_shift(c);
  for (int k = 0; k < NUM_PHASES; k++) {
    // A floating terminal that has just passed a rail is held there by its diode (its current
    // starts with the next sub-step).
    g_sense.phase_v[k] = (c.open & bit(k)) ? min_of(max_of(c.vn + e[k], -DIODE_V), g_s.vc + DIODE_V) : c.v[k];
    g_sense.phase_i[k] = g_s.i[k];
  }
  g_sense.vbus = g_s.vc;
  g_sense.ibus = g_s.ibus;
  g_sense.bridge_i = c.bus_share[0] * g_s.i[0] + c.bus_share[1] * g_s.i[1] + c.bus_share[2] * g_s.i[2];
  g_sense.star_v = c.vn - emf_scale * third_harmonic_shape(g_s.sin_e);
  g_sense.torque_nm = g_s.torque_nm;
  g_sense.rotor_angle_rad = g_s.theta_m;
  g_sense.rotor_rpm = g_s.omega_m * (60.0 / TWO_PI);
  g_sense.electrical_angle_rad = g_s.theta_e;
}

void initialise_state() {
  g_s = State{};
  g_s.vc = g_supply_v;
  g_s.omega_m = g_spin && !g_faults.locked_rotor ? g_spin_omega : 0.0;
  synchronise_angles();
  g_bridge = &g_bridges[0];
  refresh_sense();
}

struct Init {
  Init() {
    derive();
    build_bridges();
    initialise_state();
  }
} g_init;

// Nothing conducts, nothing turns and nothing drives the rotor: the state cannot change, however
// long the interval (a firmware that never started the bridge, then halted after days). Currents
// through the body diodes and the capacitor's charging approach their ends exponentially and would
// only reach them in rounding; below these limits they are settled exactly, so that an idle bridge
// costs nothing to simulate.
constexpr double SETTLED_A = 1e-9;
constexpr double SETTLED_V = 1e-9;

bool at_rest(const Bridge& br) {
  if (br.driven != 0 || br.shoot_g != 0 || g_s.omega_m != 0 || g_spin || g_outside_torque_nm != 0) return false;
  for (const double i : g_s.i) {
    if (std::fabs(i) > SETTLED_A) return false;
  }
  if (std::fabs(g_s.vc - g_supply_v) > SETTLED_V) return false;
  if (g_s.i[0] != 0 || g_s.i[1] != 0 || g_s.i[2] != 0 || g_s.vc != g_supply_v) {
    g_s.i[0] = g_s.i[1] = g_s.i[2] = 0;
    g_s.vc = g_supply_v;
    g_s.ibus = 0;
    refresh_sense();
  }
  return true;
}

}  // namespace

void advance(const Switch sw[NUM_PHASES], double dt_s) {
  if (!(dt_s > 0)) return;
  const Bridge* br = &g_bridges[bridge_index(sw)];
  if (br == g_bridge && at_rest(*br)) return;
  if (br != g_bridge) {
    g_bridge = br;
    g_roles_valid = false;
  }
  g_s.torque_impulse_nms = 0;
  for (double left = dt_s; left > 0;) {
    double h = min_of(left, MAX_SUBSTEP_S);
    const double omega_e = std::fabs(g_s.omega_m) * g_d.pole_pairs;
    if (omega_e * h > MAX_SUBSTEP_RAD) h = MAX_SUBSTEP_RAD / omega_e;
    if (left - h < 0.05 * h) h = left;  // no sliver of a sub-step at the end
    substep(*br, h, g_roles_valid, g_circuit);
    g_roles_valid = true;
    left -= h;
  }
  g_s.torque_nm = g_s.torque_impulse_nms / dt_s;
  g_sense_stale = true;
  g_changes++;
}

uint64_t changes() { return g_changes; }

const Sense& sense() {
  if (g_sense_stale) {
    update_sense();
    g_sense_stale = false;
  }
  return g_sense;
}

const char* set_motor(const Motor& motor) {
  if (const char* why = motor_problem(motor)) return why;
  g_motor = motor;
  derive();
  update_spin_hold();
  initialise_state();
  return nullptr;
}

const Motor& motor() { return g_motor; }

void set_supply_v(double volts) { g_supply_v = volts; }
double supply_v() { return g_supply_v; }

void set_faults(const Faults& faults) {
  g_faults = faults;
  g_connected = 0;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (!faults.disconnected && !faults.open_phase[k]) g_connected |= bit(k);
    // A lead that opens (or a bridge that changes) interrupts the phase currents.
    g_s.i[k] = 0;
  }
  if (faults.locked_rotor) g_s.omega_m = 0;
  build_bridges();
  refresh_sense();
}

const Faults& faults() { return g_faults; }

void set_spin_rpm(double rpm) {
  g_spin = true;
  g_spin_omega = rpm * TWO_PI / 60.0;
  update_spin_hold();
}

void clear_spin() {
  g_spin = false;
  update_spin_hold();
}

void set_outside_torque_nm(double torque_nm) { g_outside_torque_nm = torque_nm; }

void reset() { initialise_state(); }

void set_rotor(double angle_rad, double rpm) {
  g_s.theta_m = wrap_angle(angle_rad);
  g_s.omega_m = g_faults.locked_rotor ? 0.0 : rpm * TWO_PI / 60.0;
  synchronise_angles();
  refresh_sense();
}

}  // namespace plant
