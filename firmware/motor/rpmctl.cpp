// RPM controller.
#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_FLOAT("rpmctl_p", 0.0001, 0.0, 1.0);
CONFIG_PARAM_FLOAT("rpmctl_d", 0.0, 0.0, 1.0);
CONFIG_PARAM_FLOAT("rpmctl_i", 0.001, 0.0, 10.0);
