// reg.udral.service.actuator.common.sp.Vector31.0.1: delimited (extent 512 bytes), 31 float16
// values, 62 bytes.
#pragma once

#include "dsdl/codec.h"

// Carries one setpoint vector of fixed length, held as float in memory and as half precision on
// the wire.
#define reg_udral_service_actuator_common_sp_Vector31_0_1_FULL_NAME_AND_VERSION_ "reg.udral.service.actuator.common.sp.Vector31.0.1"
#define reg_udral_service_actuator_common_sp_Vector31_0_1_EXTENT_BYTES_ 512U
#define reg_udral_service_actuator_common_sp_Vector31_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 62U
#define reg_udral_service_actuator_common_sp_Vector31_0_1_value_ARRAY_CAPACITY_ 31U

// No count or length prefix: 31 values of 2 bytes give 62, and element i starts at byte 2 * i.
struct reg_udral_service_actuator_common_sp_Vector31_0_1 {
  float value[reg_udral_service_actuator_common_sp_Vector31_0_1_value_ARRAY_CAPACITY_];  // float16 on the wire
};
DSDL_DECLARE_CODEC(reg_udral_service_actuator_common_sp_Vector31_0_1);
