// Motor and inverter integration. Every phase has the same R and L, so with the star point
// eliminated each connected phase current relaxes exponentially, with the one time constant L/R,
// towards the current its applied voltage would drive: i(t) = iss + (i0 - iss) exp(-t R / L).
// Within a sub-step the bus and the back-EMF are held at their mean values; events (a diode current
// reaching zero, a floating terminal reaching a rail) split the sub-step.
#include "plant/plant.h"

#include <cmath>

#include "plant/plant_model.h"

namespace plant {
namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double SQRT3_2 = 0.8660254037844386;
constexpr double DIODE_V = 0.8;        // body diode carrying phase current
constexpr double LEAK_DIODE_V = 0.3;   // body diode carrying only the sense dividers' microamperes
constexpr double SWITCH_R_OHM = 0.005; // on-resistance of one switch (matters only in a shoot-through)
constexpr double MAX_SUBSTEP_S = 10e-6;
constexpr double MAX_SUBSTEP_RAD = 0.1;
constexpr double SPIN_DRIVE_TAU_S = 0.002;
constexpr int MAX_EVENTS_PER_SUBSTEP = 8;

enum class Leg : uint8_t { off, high, low, shoot };
enum class Role : uint8_t { absent, driven, diode, open };

struct Derived {
  double pole_pairs;
  double ke1;          // fundamental phase-to-star back-EMF amplitude per mechanical rad/s
  double tau_s;        // L / R
  double inv_r;
  double coulomb_nm;   // friction and hysteresis: constant torque against the motion
  double viscous_nm_s; // eddy losses and windage: torque proportional to speed
};

struct State {
  double i[NUM_PHASES];
  double theta_m;
  double omega_m;
  double vc;
  double ibus;
  double shape[NUM_PHASES];  // back-EMF shape at theta_m (unitless)
  double torque_nm;
};

Motor g_motor = preset_b();
Derived g_d{};
Faults g_faults{};
double g_supply_v = 16.0;
bool g_spin = false;
double g_spin_omega = 0;
double g_outside_torque_nm = 0;
State g_s{};
Sense g_sense{};
Leg g_last_leg[NUM_PHASES] = {Leg::off, Leg::off, Leg::off};

double electrical_angle(double theta_m) {
  const double x = std::fmod(theta_m * g_d.pole_pairs, TWO_PI);
  return x < 0 ? x + TWO_PI : x;
}

// Phase k leads phase 0 by k x 120 electrical degrees, so that stepping through the firmware's
// forward commutation table turns the rotor at positive speed.
void emf_shape(double theta_m, double out[NUM_PHASES]) {
  const double x = electrical_angle(theta_m);
  const double s = std::sin(x);
  const double c = std::cos(x);
  const double h3 = g_motor.third_harmonic * (3.0 * s - 4.0 * s * s * s);
  out[0] = s + h3;
  out[1] = -0.5 * s + SQRT3_2 * c + h3;
  out[2] = -0.5 * s - SQRT3_2 * c + h3;
}

void derive() {
  const double kt = 60.0 / (TWO_PI * g_motor.kv_rpm_per_v);
  g_d.pole_pairs = g_motor.magnet_poles / 2.0;
  // Makers' KV is the DC-equivalent constant: the line-to-line EMF averaged over a 60 degree
  // commutation step. For a sinusoidal line EMF of peak sqrt(3) ke1 w that mean is
  // sqrt(3) ke1 w * 3 / pi = kt w.
  g_d.ke1 = kt * M_PI / (3.0 * std::sqrt(3.0));
  g_d.tau_s = g_motor.l_phase_h / g_motor.r_phase_ohm;
  g_d.inv_r = 1.0 / g_motor.r_phase_ohm;
  // The no-load current overcomes the losses at the no-load speed; half of that torque is taken
  // as constant (friction, hysteresis), half as proportional to speed (eddy currents, windage).
  const double loss_nm = kt * g_motor.no_load_current_a;
  const double v_emf = g_motor.no_load_voltage_v - 2.0 * g_motor.r_phase_ohm * g_motor.no_load_current_a;
  const double omega0 = v_emf > 0 ? v_emf / kt : 1.0;
  g_d.coulomb_nm = 0.5 * loss_nm;
  g_d.viscous_nm_s = 0.5 * loss_nm / omega0;
}

Leg leg_state(int k, Switch sw) {
  const Switch stuck = g_faults.stuck_on[k];
  const bool high = sw == Switch::high || stuck == Switch::high;
  const bool low = sw == Switch::low || stuck == Switch::low;
  if (high && low) return Leg::shoot;
  if (high) return Leg::high;
  if (low) return Leg::low;
  return Leg::off;
}

bool phase_connected(int k) { return !g_faults.disconnected && !g_faults.open_phase[k]; }

double driven_v(Leg leg, double vc) {
  if (leg == Leg::high) return vc;
  if (leg == Leg::shoot) return 0.5 * vc;  // two equal switches across the bus
  return 0.0;
}

// The circuit of one interval: which phases carry current and at what terminal voltage, the star
// point and the current each connected phase relaxes towards.
struct Circuit {
  Role role[NUM_PHASES];
  double v[NUM_PHASES];
  double iss[NUM_PHASES];
  double vn;
  int conducting;
};

// start[k]: +1/-1 for an idle phase whose low/high diode starts to conduct now, 0 otherwise.
void build_circuit(const Leg leg[NUM_PHASES], const double e[NUM_PHASES], const double i[NUM_PHASES],
                   const int8_t start[NUM_PHASES], double vc, Circuit& c) {
  c.conducting = 0;
  for (int k = 0; k < NUM_PHASES; k++) {
    c.iss[k] = 0;
    if (!phase_connected(k)) {
      c.role[k] = Role::absent;
      c.v[k] = leg[k] == Leg::off ? 0.0 : driven_v(leg[k], vc);
      continue;
    }
    if (leg[k] != Leg::off) {
      c.role[k] = Role::driven;
      c.v[k] = driven_v(leg[k], vc);
    } else if (i[k] > 0 || (i[k] == 0 && start[k] > 0)) {
      c.role[k] = Role::diode;
      c.v[k] = -DIODE_V;
    } else if (i[k] < 0 || (i[k] == 0 && start[k] < 0)) {
      c.role[k] = Role::diode;
      c.v[k] = vc + DIODE_V;
    } else {
      c.role[k] = Role::open;
      c.v[k] = 0;
      continue;
    }
    c.conducting++;
  }
  if (c.conducting >= 2) {
    double sv = 0, se = 0;
    for (int k = 0; k < NUM_PHASES; k++) {
      if (c.role[k] == Role::driven || c.role[k] == Role::diode) {
        sv += c.v[k];
        se += e[k];
      }
    }
    c.vn = (sv - se) / c.conducting;
    for (int k = 0; k < NUM_PHASES; k++) {
      if (c.role[k] == Role::driven || c.role[k] == Role::diode) c.iss[k] = (c.v[k] - c.vn - e[k]) * g_d.inv_r;
    }
    return;
  }
  if (c.conducting == 1) {
    for (int k = 0; k < NUM_PHASES; k++) {
      if (c.role[k] == Role::driven || c.role[k] == Role::diode) c.vn = c.v[k] - e[k];
    }
    return;
  }
  // Nothing conducts: the sense dividers hold the star point where their currents cancel, unless a
  // terminal would leave the rails, where a body diode clamps it at a few microamperes.
  double lo = 1e300, hi = -1e300, se = 0;
  int n = 0;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (c.role[k] != Role::open) continue;
    lo = std::fmin(lo, e[k]);
    hi = std::fmax(hi, e[k]);
    se += e[k];
    n++;
  }
  if (n == 0) {
    c.vn = 0;
    return;
  }
  const double vn_min = -LEAK_DIODE_V - lo;
  const double vn_max = vc + LEAK_DIODE_V - hi;
  const double vn = -se / n;
  c.vn = vn_min > vn_max ? 0.5 * (vn_min + vn_max) : std::fmin(std::fmax(vn, vn_min), vn_max);
}

// An idle phase whose open-circuit voltage lies beyond a rail by more than a diode drop starts to
// conduct. Returns true if any did (the circuit must be rebuilt).
bool find_starting_diodes(const Circuit& c, const double e[NUM_PHASES], double vc, const int8_t blocked[NUM_PHASES],
                          int8_t start[NUM_PHASES]) {
  bool any = false;
  if (c.conducting == 0) {
    // Current needs two paths: the highest EMF through its high diode, the lowest through its low one.
    int kh = -1, kl = -1;
    for (int k = 0; k < NUM_PHASES; k++) {
      if (c.role[k] != Role::open || blocked[k] != 0) continue;
      if (kh < 0 || e[k] > e[kh]) kh = k;
      if (kl < 0 || e[k] < e[kl]) kl = k;
    }
    if (kh >= 0 && kl >= 0 && kh != kl && e[kh] - e[kl] > vc + 2.0 * DIODE_V) {
      start[kh] = -1;
      start[kl] = +1;
      any = true;
    }
    return any;
  }
  for (int k = 0; k < NUM_PHASES; k++) {
    if (c.role[k] != Role::open || blocked[k] != 0) continue;
    const double v = c.vn + e[k];
    if (v > vc + DIODE_V) {
      start[k] = -1;
      any = true;
    } else if (v < -DIODE_V) {
      start[k] = +1;
      any = true;
    }
  }
  return any;
}

// A phase that was just started but whose current would flow the wrong way stays open.
bool block_inconsistent_starts(const Circuit& c, const double i[NUM_PHASES], int8_t start[NUM_PHASES],
                               int8_t blocked[NUM_PHASES]) {
  bool any = false;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (start[k] == 0 || i[k] != 0) continue;
    if ((start[k] > 0 && !(c.iss[k] > 0)) || (start[k] < 0 && !(c.iss[k] < 0))) {
      blocked[k] = start[k];
      start[k] = 0;
      any = true;
    }
  }
  return any;
}

// Earliest time within t_max at which a diode current reaches zero; t_max if none does.
double first_diode_stop(const Circuit& c, const double i[NUM_PHASES], double t_max, int& which) {
  double t_first = t_max;
  which = -1;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (c.role[k] != Role::diode || i[k] == 0) continue;
    const double iss = c.iss[k];
    if (!((i[k] > 0 && iss < 0) || (i[k] < 0 && iss > 0))) continue;
    const double t = -g_d.tau_s * std::log(iss / (iss - i[k]));
    if (t < t_first) {
      t_first = t;
      which = k;
    }
  }
  return t_first;
}

// Current from the capacitor into the bridge for the given phase currents.
double bridge_current(const Leg leg[NUM_PHASES], const Circuit& c, const double i[NUM_PHASES]) {
  double ib = 0;
  for (int k = 0; k < NUM_PHASES; k++) {
    if (c.role[k] == Role::absent) continue;
    if (leg[k] == Leg::high || (c.role[k] == Role::diode && c.v[k] > 0)) ib += i[k];
    if (leg[k] == Leg::shoot) ib += 0.5 * i[k];
  }
  return ib;
}

void keep_current_sum_zero(const Circuit& c, double i[NUM_PHASES]) {
  double sum = 0;
  int big = -1;
  for (int k = 0; k < NUM_PHASES; k++) {
    sum += i[k];
    if (c.role[k] == Role::driven || c.role[k] == Role::diode) {
      if (i[k] != 0 && (big < 0 || std::fabs(i[k]) > std::fabs(i[big]))) big = k;
    }
  }
  if (big >= 0) i[big] -= sum;
}

struct Integrals {
  double charge_c;     // bridge current integrated over the sub-step
  double torque_nms;   // electromagnetic torque integrated over the sub-step
};

// Electrical part of one sub-step of length h with the bus at vc and back-EMF e.
void electrical_substep(const Leg leg[NUM_PHASES], const double e[NUM_PHASES], const double shape[NUM_PHASES],
                        double vc, double h, Integrals& out, Circuit& c) {
  int8_t start[NUM_PHASES] = {0, 0, 0};
  int8_t blocked[NUM_PHASES] = {0, 0, 0};
  double* i = g_s.i;
  double t_left = h;
  out = {0, 0};
  for (int events = 0; t_left > 0; events++) {
    build_circuit(leg, e, i, start, vc, c);
    if (events < MAX_EVENTS_PER_SUBSTEP) {
      if (find_starting_diodes(c, e, vc, blocked, start)) continue;
      if (block_inconsistent_starts(c, i, start, blocked)) continue;
    }
    int stopping = -1;
    const double t = events < MAX_EVENTS_PER_SUBSTEP ? first_diode_stop(c, i, t_left, stopping) : t_left;
    if (c.conducting >= 2) {
      const double x = std::exp(-t / g_d.tau_s);
      const double span = g_d.tau_s * (1.0 - x);
      double q_phase[NUM_PHASES] = {0, 0, 0};
      for (int k = 0; k < NUM_PHASES; k++) {
        if (c.role[k] != Role::driven && c.role[k] != Role::diode) continue;
        q_phase[k] = c.iss[k] * t + (i[k] - c.iss[k]) * span;
        i[k] = c.iss[k] + (i[k] - c.iss[k]) * x;
      }
      if (stopping >= 0) {
        i[stopping] = 0;
        keep_current_sum_zero(c, i);
      }
      out.charge_c += bridge_current(leg, c, q_phase);
      out.torque_nms += g_d.ke1 * (shape[0] * q_phase[0] + shape[1] * q_phase[1] + shape[2] * q_phase[2]);
    } else {
      for (int k = 0; k < NUM_PHASES; k++) i[k] = 0;
    }
    for (int k = 0; k < NUM_PHASES; k++) start[k] = 0;
    t_left -= t;
  }
}

double load_torque_without_coulomb(double omega) {
  return g_motor.prop_k_nm_s2 * omega * std::fabs(omega) + g_d.viscous_nm_s * omega;
}

double outside_torque(double omega) {
  double t = g_outside_torque_nm;
  if (g_spin) {
    const double hold = load_torque_without_coulomb(g_spin_omega) + std::copysign(g_d.coulomb_nm, g_spin_omega);
    t += hold + g_motor.inertia_kg_m2 / SPIN_DRIVE_TAU_S * (g_spin_omega - omega);
  }
  return t;
}

// Rotor speed after h seconds with the mean electromagnetic torque t_em; Coulomb friction holds a
// still rotor until the other torques exceed it, and stops a rotor whose speed would change sign.
double next_speed(double omega, double t_em, double h) {
  if (g_faults.locked_rotor) return 0;
  const double t_net = t_em + outside_torque(omega) - load_torque_without_coulomb(omega);
  const double k = h / g_motor.inertia_kg_m2;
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
  const double g_src = 1.0 / g_motor.supply_r_ohm;
  const double g = g_src + shoot_g;
  const double v_inf = (g_supply_v * g_src - bridge_i) / g;
  const double x = std::exp(-h * g / g_motor.bulk_c_f);
  g_s.vc = v_inf + (g_s.vc - v_inf) * x;
  g_s.ibus = (g_supply_v - g_s.vc) * g_src;
}

void substep(const Leg leg[NUM_PHASES], double shoot_g, double h, Circuit& c) {
  double shape_end[NUM_PHASES];
  const double theta_end = g_s.theta_m + g_s.omega_m * h;
  emf_shape(theta_end, shape_end);
  double shape_mid[NUM_PHASES], e[NUM_PHASES];
  const double emf_scale = g_d.ke1 * g_s.omega_m;
  for (int k = 0; k < NUM_PHASES; k++) {
    shape_mid[k] = 0.5 * (g_s.shape[k] + shape_end[k]);
    e[k] = emf_scale * shape_mid[k];
  }
  Integrals q{};
  electrical_substep(leg, e, shape_mid, g_s.vc, h, q, c);
  capacitor_substep(q.charge_c / h, shoot_g, h);
  g_s.torque_nm = q.torque_nms / h;
  g_s.omega_m = next_speed(g_s.omega_m, g_s.torque_nm, h);
  g_s.theta_m = std::fmod(theta_end, TWO_PI);
  if (g_s.theta_m < 0) g_s.theta_m += TWO_PI;
  for (int k = 0; k < NUM_PHASES; k++) g_s.shape[k] = shape_end[k];
}

void update_sense(const Leg leg[NUM_PHASES]) {
  for (int k = 0; k < NUM_PHASES; k++) g_last_leg[k] = leg[k];
  double e[NUM_PHASES];
  const int8_t none[NUM_PHASES] = {0, 0, 0};
  for (int k = 0; k < NUM_PHASES; k++) e[k] = g_d.ke1 * g_s.omega_m * g_s.shape[k];
  Circuit c{};
  build_circuit(leg, e, g_s.i, none, g_s.vc, c);
  for (int k = 0; k < NUM_PHASES; k++) {
    g_sense.phase_v[k] = c.role[k] == Role::open ? c.vn + e[k] : c.v[k];
    g_sense.phase_i[k] = g_s.i[k];
  }
  g_sense.vbus = g_s.vc;
  g_sense.ibus = g_s.ibus;
  g_sense.bridge_i = bridge_current(leg, c, g_s.i);
  g_sense.star_v = c.vn;
  g_sense.torque_nm = g_s.torque_nm;
  g_sense.rotor_angle_rad = g_s.theta_m;
  g_sense.rotor_rpm = g_s.omega_m * 60.0 / TWO_PI;
  g_sense.electrical_angle_rad = electrical_angle(g_s.theta_m);
}

void legs_from(const Switch sw[NUM_PHASES], Leg leg[NUM_PHASES], double& shoot_g) {
  shoot_g = 0;
  for (int k = 0; k < NUM_PHASES; k++) {
    leg[k] = leg_state(k, sw[k]);
    if (leg[k] == Leg::shoot) shoot_g += 1.0 / (2.0 * SWITCH_R_OHM);
  }
}

void initialise_state() {
  g_s = State{};
  g_s.vc = g_supply_v;
  g_s.omega_m = g_spin && !g_faults.locked_rotor ? g_spin_omega : 0.0;
  emf_shape(g_s.theta_m, g_s.shape);
  const Leg all_off[NUM_PHASES] = {Leg::off, Leg::off, Leg::off};
  update_sense(all_off);
}

struct Init {
  Init() {
    derive();
    initialise_state();
  }
} g_init;

}  // namespace

void advance(const Switch sw[NUM_PHASES], double dt_s) {
  if (!(dt_s > 0)) return;
  Leg leg[NUM_PHASES];
  double shoot_g;
  legs_from(sw, leg, shoot_g);
  Circuit c{};
  double left = dt_s;
  while (left > 0) {
    double h = std::fmin(left, MAX_SUBSTEP_S);
    const double omega_e = std::fabs(g_s.omega_m) * g_d.pole_pairs;
    if (omega_e * h > MAX_SUBSTEP_RAD) h = MAX_SUBSTEP_RAD / omega_e;
    // Avoid a sliver of a sub-step at the end.
    if (left - h < 0.05 * h) h = left;
    substep(leg, shoot_g, h, c);
    left -= h;
  }
  update_sense(leg);
}

const Sense& sense() { return g_sense; }

const char* set_motor(const Motor& motor) {
  if (const char* why = motor_problem(motor)) return why;
  g_motor = motor;
  derive();
  initialise_state();
  return nullptr;
}

const Motor& motor() { return g_motor; }

void set_supply_v(double volts) { g_supply_v = volts; }
double supply_v() { return g_supply_v; }

void set_faults(const Faults& faults) {
  g_faults = faults;
  // A lead that opens (or a bridge that changes) interrupts the phase currents.
  for (int k = 0; k < NUM_PHASES; k++) g_s.i[k] = 0;
  if (g_faults.locked_rotor) g_s.omega_m = 0;
  update_sense(g_last_leg);
}
const Faults& faults() { return g_faults; }

void set_spin_rpm(double rpm) {
  g_spin = true;
  g_spin_omega = rpm * TWO_PI / 60.0;
}

void clear_spin() { g_spin = false; }

void set_outside_torque_nm(double torque_nm) { g_outside_torque_nm = torque_nm; }

void reset() { initialise_state(); }

void set_rotor(double angle_rad, double rpm) {
  g_s.theta_m = std::fmod(angle_rad, TWO_PI);
  if (g_s.theta_m < 0) g_s.theta_m += TWO_PI;
  g_s.omega_m = g_faults.locked_rotor ? 0.0 : rpm * TWO_PI / 60.0;
  emf_shape(g_s.theta_m, g_s.shape);
  update_sense(g_last_leg);
}

}  // namespace plant
