// RC PWM command input. No pulses are captured in this firmware; the parameters exist so that they
// keep their place in the stored image and can be read and written by name.
#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_BOOL("pwm_enable", 0);
CONFIG_PARAM_INT("pwm_min_usec", 1000, 800, 1200);
CONFIG_PARAM_INT("pwm_max_usec", 2000, 1800, 2200);
