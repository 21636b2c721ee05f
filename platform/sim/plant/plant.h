// The simulated motor and power stage: a three-phase star-connected permanent-magnet motor with
// its load, fed by a half-bridge inverter with body diodes from a DC supply with internal resistance
// and a bulk capacitor. The PWM model tells it which switches conduct for how long; the ADC model
// reads true physical quantities from sense() and does the board's scaling and noise itself.
// Equations and parameters: docs/plant.md.
//
// Host-only, single-threaded, deterministic: the same sequence of calls gives the same results.
// All state is static; nothing here allocates after a motor file has been read.
#pragma once

#include <cstdint>

namespace plant {

// What one half-bridge does: both switches off (the phase floats or conducts through a body
// diode), high-side switch on (phase tied to the bus), low-side switch on (phase tied to ground).
enum class Switch : uint8_t {
  off,
  high,
  low
};

constexpr int NUM_PHASES = 3;

// Integrates the plant over dt_s seconds with the three switch states held constant.
// The currents are integrated in closed form with the bus voltage and the back-EMF held at their
// means over a sub-step; a sub-step ends at least every 0.1 rad of electrical rotation and every
// 10 us, and at every instant a diode stops or starts conducting. Cost: one sub-step for a segment
// of a PWM period, about 600 instructions (bench/plant prints the time); long segments at speed
// take several. dt_s <= 0 does nothing.
void advance(const Switch sw[NUM_PHASES], double dt_s);

// The plant's quantities now (after the last advance). Derived when first read after a change.
struct Sense {
  double phase_v[NUM_PHASES];   // terminal voltage of each phase to ground at the board, V
  double vbus;                  // bus voltage at the board (across the bulk capacitor), V
  double ibus;                  // current drawn from the supply, A (negative when it is charged)
  double phase_i[NUM_PHASES];   // current from the bridge into each motor phase, A (sum 0)
  double rotor_angle_rad;       // mechanical angle, [0, 2 pi)
  double rotor_rpm;             // mechanical speed, revolutions per minute, signed
  double electrical_angle_rad;  // pole pairs x mechanical angle, [0, 2 pi)
  double bridge_i;              // current from the bulk capacitor into the bridge now, A
  double star_v;                // star point to ground, V
  double torque_nm;             // electromagnetic torque on the rotor, mean over the last advance(), N m
};
const Sense& sense();
// Counts the changes of the plant's state: while it stays the same, so does sense().
uint64_t changes();

// Motor, load and supply description. Presets and files fill one of these.
struct Motor {
  char name[32];
  double kv_rpm_per_v;       // speed constant (DC-equivalent, as makers quote it)
  unsigned magnet_poles;     // number of magnet poles (pole pairs = poles / 2)
  double r_phase_ohm;        // star-equivalent resistance per phase
  double l_phase_h;          // inductance per phase (mean over the rotor angle)
  double saliency;           // inductance swing with the rotor: L_k = L (1 - s cos(2 theta_e + 4 pi k / 3))
  double third_harmonic;     // back-EMF shape: sin x + h3 sin 3x, phase to star (0: sine)
  double inertia_kg_m2;      // rotor plus propeller
  double prop_k_nm_s2;       // propeller load torque k w^2, N m / (rad/s)^2 (0: no propeller)
  double no_load_current_a;  // no-load current at no_load_voltage_v (sets friction/iron loss)
  double no_load_voltage_v;
  double supply_r_ohm;  // internal resistance of the supply including leads
  double bulk_c_f;      // bulk capacitance at the board
};

// Selects a preset ("a", "b", "c" or their names, any case) or reads a motor file
// ("key = value" lines, docs/plant.md). Returns nullptr on success, otherwise a text saying what
// is wrong (static storage, valid until the next call); the current motor is then unchanged.
// Resets the plant state (reset()).
const char* select_motor(const char* preset_or_path);
// Uses a description directly (tests). Returns nullptr or the reason it is unusable.
const char* set_motor(const Motor& motor);
const Motor& motor();
// The three presets, in order A, B, C; index 0 to 2, nullptr otherwise.
const Motor* preset(int index);

// Open-circuit voltage of the supply, V (default 16). Takes effect at once.
void set_supply_v(double volts);
double supply_v();

// Injected faults. Any combination may be set.
struct Faults {
  bool open_phase[NUM_PHASES] = {false, false, false};  // lead broken between board and motor
  // A switch that conducts whatever its gate says: Switch::high or Switch::low; Switch::off for
  // a healthy half-bridge. The other switch of that bridge still follows its gate (both on is a
  // shoot-through across the bus).
  Switch stuck_on[NUM_PHASES] = {Switch::off, Switch::off, Switch::off};
  bool disconnected = false;  // no motor at all
  bool locked_rotor = false;  // the rotor cannot turn
};
void set_faults(const Faults& faults);
const Faults& faults();
// Adds one fault by name: "open-phase-N", "shorted-low-N", "shorted-high-N" (N = 0, 1, 2),
// "shorted-half-bridge" (= "shorted-low-0"), "disconnected", "locked-rotor", or "none" (clears all).
// Returns nullptr or the reason the name is not understood.
const char* add_fault(const char* name);

// An outside drive that holds the rotor near this mechanical speed (negative: reverse) against the
// motor's own torque, friction and load, as a stiff speed-controlled shaft would. reset() starts the
// rotor at this speed. clear_spin() removes the drive.
void set_spin_rpm(double rpm);
void clear_spin();
// A constant outside torque on the rotor, N m (added to the drive above).
void set_outside_torque_nm(double torque_nm);

// Back to rest: currents zero, bulk capacitor charged to the supply, rotor at angle 0 and at the
// spin speed if one is set (else still). Configuration and faults stay.
void reset();
// Puts the rotor at a mechanical angle and speed (tests and benches).
void set_rotor(double angle_rad, double rpm);

}  // namespace plant
