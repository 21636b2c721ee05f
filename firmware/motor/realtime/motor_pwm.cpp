// PWM power stage.
#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_INT("mot_pwm_hz", 60000, 20000, 75000);
CONFIG_PARAM_INT("mot_pwm_dt_ns", 600, 400, 800);
