// reg.udral.service.common.Heartbeat.0.1: sealed, 2 bytes.
#pragma once

#include "dsdl/codec.h"
#include "reg/udral/service/common/Readiness_0_1.h"
#include "uavcan/node/Health_1_0.h"

// Combines readiness and health into the short status that other service messages nest, such as
// the actuator feedback.
#define reg_udral_service_common_Heartbeat_0_1_FULL_NAME_AND_VERSION_ "reg.udral.service.common.Heartbeat.0.1"
#define reg_udral_service_common_Heartbeat_0_1_EXTENT_BYTES_ 2U
#define reg_udral_service_common_Heartbeat_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 2U
#define reg_udral_service_common_Heartbeat_0_1_MAX_PUBLICATION_PERIOD 1U  // seconds

// Composites are byte-aligned, so the two 2-bit values take one byte each instead of sharing one.
struct reg_udral_service_common_Heartbeat_0_1 {
  reg_udral_service_common_Readiness_0_1 readiness;
  uavcan_node_Health_1_0 health;
};
DSDL_DECLARE_CODEC(reg_udral_service_common_Heartbeat_0_1);
