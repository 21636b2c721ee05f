// The node's settings in the parameter store.
#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_INT("uavcan.node.id", 255, 0, 255);
CONFIG_PARAM_INT("uavcan.pub.feedback.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.pub.power.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.pub.dynamics.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.pub.status.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.sub.readiness.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.sub.note_response.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.sub.setpoint.id", 65535, 0, 65535);
CONFIG_PARAM_BOOL("control_mode_rpm", 1);
CONFIG_PARAM_INT("id_in_esc_group", 255, 0, 255);
CONFIG_PARAM_INT("ttl_milliseconds", 500, 0, 1000);
