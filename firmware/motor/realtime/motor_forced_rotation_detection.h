// Forced-rotation detector: recognises, from the phase voltages of idle ADC samples, that an outside
// force turns the motor, and in which direction. Init and reset run in thread context with the
// controller idle; the update runs in the ADC interrupt only (priority 0), constant time.
// (Declared here until the commutation control's shared headers take these declarations over.)
#pragma once

#include "motor/realtime/adc.h"
#include "motor/realtime/pwm.h"

enum motor_rtctl_forced_rotation {
  MOTOR_RTCTL_FORCED_ROT_NONE = 0,
  MOTOR_RTCTL_FORCED_ROT_FORWARD = 1,
  MOTOR_RTCTL_FORCED_ROT_REVERSE = 2,
};

// Reads enum_bemf, enum_steps and enum_max_step, then resets.
void motor_forced_rotation_detector_init();
// Clears the votes and the step history.
void motor_forced_rotation_detector_reset();
// Feeds one sample, matched against the six steps of comm_table. Both pointers must be set.
void motor_forced_rotation_detector_update_from_adc_callback(const motor_pwm_commutation_step* comm_table,
                                                             const motor_adc_sample* adc_sample);
// FORWARD or REVERSE once the votes have saturated at the threshold in that direction, else NONE.
motor_rtctl_forced_rotation motor_forced_rotation_detector_get_state();
