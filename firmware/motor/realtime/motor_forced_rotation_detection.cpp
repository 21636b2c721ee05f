// Forced rotation detector.
#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_INT("enum_bemf", 20, 5, 500);
CONFIG_PARAM_INT("enum_steps", 20, 6, 200);
CONFIG_PARAM_INT("enum_max_step", 50000, 2000, 100000);
