// reg.udral.service.actuator.common.Feedback.0.1: delimited (extent 63 bytes), 3 bytes.
#pragma once

#include "dsdl/codec.h"
#include "reg/udral/service/common/Heartbeat_0_1.h"

// Reports an actuator's readiness and health together with how hard it is being driven.
#define reg_udral_service_actuator_common_Feedback_0_1_FULL_NAME_AND_VERSION_ "reg.udral.service.actuator.common.Feedback.0.1"
#define reg_udral_service_actuator_common_Feedback_0_1_EXTENT_BYTES_ 63U
#define reg_udral_service_actuator_common_Feedback_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 3U

// The heartbeat takes 2 bytes and the demand factor 1. Receivers size buffers by the 63-byte
// extent, not by these 3 bytes.
struct reg_udral_service_actuator_common_Feedback_0_1 {
  reg_udral_service_common_Heartbeat_0_1 heartbeat;
  int8_t demand_factor_pct;
};
DSDL_DECLARE_CODEC(reg_udral_service_actuator_common_Feedback_0_1);
