// Stand-in until the motor control is built: a motor that initialises, passes its self-test and
// never turns.
#include "motor/motor.h"

#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_FLOAT("mot_v_min", 2.5, 0.5, 10.0);
CONFIG_PARAM_FLOAT("mot_v_spinup", 0.5, 0.01, 10.0);
CONFIG_PARAM_FLOAT("mot_spup_vramp_t", 3.0, 0.0, 10.0);
CONFIG_PARAM_FLOAT("mot_dc_accel", 0.09, 0.001, 0.5);
CONFIG_PARAM_FLOAT("mot_dc_slope", 5.0, 0.1, 20.0);
CONFIG_PARAM_INT("mot_num_poles", 14, 2, 100);
CONFIG_PARAM_INT("ctl_dir", 0, 0, 1);
CONFIG_PARAM_INT("mot_rpm_min", 1000, 50, 5000);
CONFIG_PARAM_FLOAT("mot_i_max", 20.0, 1.0, 60.0);
CONFIG_PARAM_FLOAT("mot_i_max_p", 0.2, 0.01, 2.0);
CONFIG_PARAM_FLOAT("mot_lpf_freq", 20.0, 1.0, 200.0);
CONFIG_PARAM_INT("mot_stop_thres", 7, 1, 100);

int motor_init(float) { return 0; }
int motor_test_hardware() { return 0; }
void motor_confirm_initialization() {}
bool motor_is_blocked() { return false; }
void motor_stop() {}
void motor_emergency() {}
