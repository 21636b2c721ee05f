// The three-phase power stage: complementary PWM on TIM1 with dead time, the ADC trigger on TIM2
// placed inside the on-time of each period, commutation steps, raw phase manipulation, freewheeling,
// the emergency off and the beeper. Parameters mot_pwm_hz and mot_pwm_dt_ns are read once, at init.
#pragma once

#include <cstdint>

constexpr int MOTOR_NUM_PHASES = 3;
constexpr int MOTOR_NUM_COMMUTATION_STEPS = 6;

// One commutation step: the phase driven positive, the one driven negative (its complement) and the
// floating one; phase indices 0..2.
struct motor_pwm_commutation_step {
  int_fast8_t positive;
  int_fast8_t negative;
  int_fast8_t floating;
};

// The six steps in the order the controller walks them. The floating phase of an even step was the
// positive phase of the step before (its back-EMF falls through zero), that of an odd step the
// negative one (its back-EMF rises).
extern const motor_pwm_commutation_step COMMUTATION_TABLE_FORWARD[MOTOR_NUM_COMMUTATION_STEPS];
extern const motor_pwm_commutation_step COMMUTATION_TABLE_REVERSE[MOTOR_NUM_COMMUTATION_STEPS];

enum motor_pwm_phase_manip {
  MOTOR_PWM_MANIP_LOW = 0,       // low-side switch on
  MOTOR_PWM_MANIP_HIGH = 1,      // driven mostly high (90 % high side)
  MOTOR_PWM_MANIP_FLOATING = 2,  // both switches off
  MOTOR_PWM_MANIP_HALF = 3,      // 50 % high, 50 % low
  MOTOR_PWM_MANIP_END_ = 4
};

// Sets up both timers and leaves the bridge freewheeling: 0, or -1 when mot_pwm_hz is outside
// 20000..75000 (nothing is touched then). Once, from thread context; a second call halts. Prints
// the derived timing.
int motor_pwm_init();

// Timer top value (the period is top + 1 ticks of 1/72 us); 0 before motor_pwm_init.
uint16_t motor_pwm_top();

// Compare value for a duty cycle in [-1, 1]: above the half value for duty cycle >= 0 (up to top + 1,
// full on-time, from 0.999 on), the half value or less (not below the minimum on-time) for negative
// ones. Any context; the only floating-point work of this module at run time.
int motor_pwm_compute_pwm_val(float duty_cycle);

// Engages one step with this compare value and moves the ADC window into its on-time. The compare
// value must leave room for the window (assertion "min_advance >= 1"). Motor interrupts, or a
// thread holding PRIMASK; a handful of register writes.
void motor_pwm_set_step_from_isr(const motor_pwm_commutation_step* step, int pwm_val);

// All phases floating. Threads and motor interrupts; takes PRIMASK itself.
void motor_pwm_set_freewheeling();

// All phases floating, from any context, also with interrupts already masked (the halt path).
void motor_pwm_emergency();

// One command per phase, applied phase by phase after all phases were switched off. Threads only,
// with the controller idle; an invalid command halts with "0".
void motor_pwm_manip(const motor_pwm_phase_manip command[MOTOR_NUM_PHASES]);

// Sounds the windings: frequency clamped to 100..5000 Hz, duration to 1..100 ms; blocks for the
// duration. Every beep drives the next phase high. Thread only, controller idle, ADC delivery off.
void motor_pwm_beep(int frequency, int duration_msec);
