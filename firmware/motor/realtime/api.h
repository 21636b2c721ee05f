// Commutation control of the sensorless drive, as seen from the motor control thread.
//
// Unless noted, the functions are for one thread at a time (the motor control thread holds its
// mutex around them) and must not be called from the motor interrupts. Commutation and zero-cross
// detection run in the motor timer and ADC interrupts (priority 0) behind this interface.
#pragma once

#include <cstdint>

enum motor_rtctl_state {
  MOTOR_RTCTL_STATE_IDLE = 0,
  MOTOR_RTCTL_STATE_STARTING = 1,
  MOTOR_RTCTL_STATE_RUNNING = 2,
};

enum motor_rtctl_forced_rotation {
  MOTOR_RTCTL_FORCED_ROT_NONE = 0,
  MOTOR_RTCTL_FORCED_ROT_FORWARD = 1,
  MOTOR_RTCTL_FORCED_ROT_REVERSE = 2,
};

struct motor_rtctl_hardware_info {
  float current_shunt_resistance;  // ohm
};

// Sets up the PWM stage, the motor timer, the ADC and the forced-rotation detector, reads the
// parameters and leaves the bridge freewheeling. Returns 0, or -1 when the PWM or ADC set-up
// rejects its configuration. A null hw_info halts.
int motor_rtctl_init(const motor_rtctl_hardware_info* hw_info);

// Ends the start-up phase; starts are ignored until then. A second call halts.
void motor_rtctl_confirm_initialization();

// Stops, then starts the open-loop spin-up in the given direction. The compare value ramps from the
// initial to the target duty cycle over spinup_ramp_duration seconds (no ramp when 0 or when the
// initial one is not below the target). Both duty cycles must be above 0 (halts otherwise).
// num_prior_attempts is accepted for the caller's bookkeeping only. Returns with the state
// STARTING, or IDLE before confirmation. Blocks for a few microseconds with the kernel suspended.
void motor_rtctl_start(float initial_duty_cycle, float target_duty_cycle, float spinup_ramp_duration, bool reverse,
                       unsigned num_prior_attempts);

// Stops, then, when the forced-rotation detector sees the rotor turn in the given direction by
// itself with a commutation period the zero-cross detector can follow, arms a start synchronised
// to it: at the rotor's next step change the bridge engages that step, with a duty cycle matched to
// the back-EMF, and the state goes from STARTING to RUNNING with the rotor's period. Without that
// step change within three steps, the state falls back to IDLE by itself. Returns the duty cycle,
// or 0 when nothing was armed (the rotor does not turn so, or before confirmation).
float motor_rtctl_catch(bool reverse);

// The floating phase's back-EMF over one commutation step (from the slope of the last zero-cross
// fit since the start) relative to the voltage the given duty cycle applies: about two thirds for a
// motor that turns freely at it, far less for a synchronisation on anything but a turning rotor.
// NaN before the first fit.
float motor_rtctl_get_bemf_ratio(float duty_cycle);

// Stops the commutation and freewheels the bridge; idle ADC delivery resumes.
void motor_rtctl_stop();

// Duty cycle in [-1, 1] applied from the next commutation on; one aligned store, no lock.
void motor_rtctl_set_duty_cycle(float duty_cycle);

// From one read of the flags; callable from any thread.
motor_rtctl_state motor_rtctl_get_state();

// Whether the zero crossing of the commutation step in progress has been found (one byte read, no
// lock; for observers such as a trace). False while idle or before the step's crossing.
bool motor_rtctl_is_zc_found();

// Plays a beep through the windings (blocks for up to 100 ms plus 10 ms); ignored unless IDLE.
void motor_rtctl_beep(int frequency, int duration_msec);

// Filtered commutation period in hnsec, 0 when IDLE.
uint32_t motor_rtctl_get_comm_period_hnsec();

// Bad commutation steps outside the spin-up since the last start; no lock, any thread.
uint64_t motor_rtctl_get_zc_failures_since_start();

// Switches the bridge off and stops the commutation. Any context, also with interrupts masked
// (the halt path); takes no lock.
void motor_rtctl_emergency();

// Input voltage (V) and current (A): the last ADC sample converted while IDLE, else the mean of
// every sample since the previous call (the whole of each commutation step, so the mean supply
// current); a call with no new sample repeats the last mean. A null output is skipped.
void motor_rtctl_get_input_voltage_current(float* out_voltage, float* out_current);

// Shortest commutation period the zero-cross detector can follow, hnsec.
uint32_t motor_rtctl_get_min_comm_period_hnsec();

constexpr int MOTOR_RTCTL_DEBUG_MAX_SAMPLES = 8;

// The commutation control's event counters since the last start.
struct motor_rtctl_diag_counters {
  uint32_t zc_failures_since_start;
  uint32_t zc_solution_failures;
  uint32_t zc_solution_extrapolation_discarded;
  uint32_t extra_bemf_samples_past_zc;
  uint32_t bemf_samples_out_of_range;
  uint32_t bemf_samples_premature_zc;
  uint32_t bemf_wrong_slope;
  uint32_t desaturations;
  uint32_t late_commutations;
};

// What the debug report shows, copied at one moment.
struct motor_rtctl_debug_info {
  uint32_t comm_period_hnsec;
  unsigned flags;
  int neutral_voltage;
  int input_voltage;  // raw, mean of the samples so far
  int input_current;  // raw, mean of the samples so far
  int pwm_val;
  int bemf_samples_optimal;
  int bemf_samples_optimal_past_zc;
  int timing_advance_deg64;

  motor_rtctl_diag_counters counters;
  int64_t zc_solution_slope;
  int64_t zc_solution_yintercept;
  int zc_solution_num_samples;
  int zc_solution_samples[MOTOR_RTCTL_DEBUG_MAX_SAMPLES];  // in the order taken
  uint32_t adc_sampling_period_hnsec;
};

// Copies the state and the diagnostic counters (with the last zero-cross fit) under PRIMASK.
void motor_rtctl_get_debug_info(motor_rtctl_debug_info* out);

// Prints a copy taken by motor_rtctl_get_debug_info on the console; needs no lock, so a caller
// can copy under its own lock and print after releasing it.
void motor_rtctl_print_debug_report(const motor_rtctl_debug_info& info);

// Copies and prints at once.
void motor_rtctl_print_debug_info();

// Power-stage self-test with the motor stopped: -1 if not IDLE, else 0 on success, the number of
// power-stage failures, or the number of phases (1 or 2) showing cross conductivity. Blocks for
// about a second; leaves the bridge freewheeling.
int motor_rtctl_test_hardware();

// Motor connection test: -1 if not IDLE, else 0 when a motor is connected, or the number of failed
// checks (1 to 3). Blocks for about 20 ms; leaves the bridge freewheeling.
int motor_rtctl_test_motor();

// Bench commands on the bare power stage; only with the controller idle.
void motor_rtctl_execute_cli_command(int argc, const char* argv[]);

// The motor clock (hnsec since start); same as motor_timer_hnsec().
uint64_t motor_rtctl_timestamp_hnsec();

// Direction of an outside rotation seen while IDLE: FORWARD or REVERSE once the detector's votes
// saturate, NONE otherwise.
motor_rtctl_forced_rotation motor_rtctl_get_forced_rotation_state();
