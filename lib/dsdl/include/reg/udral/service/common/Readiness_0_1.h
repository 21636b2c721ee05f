// reg.udral.service.common.Readiness.0.1: sealed, 2 bits padded to 1 byte.
#pragma once

#include "dsdl/codec.h"

#define reg_udral_service_common_Readiness_0_1_FULL_NAME_AND_VERSION_ "reg.udral.service.common.Readiness.0.1"
#define reg_udral_service_common_Readiness_0_1_EXTENT_BYTES_ 1U
#define reg_udral_service_common_Readiness_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 1U
#define reg_udral_service_common_Readiness_0_1_SLEEP 0U
#define reg_udral_service_common_Readiness_0_1_STANDBY 2U
#define reg_udral_service_common_Readiness_0_1_ENGAGED 3U

struct reg_udral_service_common_Readiness_0_1 {
  uint8_t value;  // uint2, truncated: only the low 2 bits are sent
};
DSDL_DECLARE_CODEC(reg_udral_service_common_Readiness_0_1);
