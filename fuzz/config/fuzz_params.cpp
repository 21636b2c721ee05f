// The parameter set of the store's fuzz targets: every type, names the order table lists (declared
// here out of that order) and names it does not, narrow and very wide ranges, negative ranges and
// integers beyond the exactly representable ones of single precision.
#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_INT("mot_pwm_hz", 60000, 20000, 75000);
CONFIG_PARAM_FLOAT("mot_i_max", 20.0, 1.0, 60.0);
CONFIG_PARAM_BOOL("pwm_enable", 0);
CONFIG_PARAM_FLOAT("rpmctl_p", 0.0001, 0.0, 1.0);
CONFIG_PARAM_INT("uavcan.node.id", 255, 0, 255);
CONFIG_PARAM_INT("ctl_dir", 0, 0, 1);
CONFIG_PARAM_FLOAT("fuzz.wide_range", 0.0, -1e30, 1e30);
CONFIG_PARAM_INT("fuzz.large_integer", -16777217, -2000000000, 2000000000);
CONFIG_PARAM_BOOL("fuzz.enabled_by_default", 1);
CONFIG_PARAM_FLOAT("fuzz.negative_only", -0.5, -1.0, -0.25);
