// reg.udral.service.actuator.common.Status.0.1: delimited (extent 63 bytes), 14 bytes.
#pragma once

#include "dsdl/codec.h"
#include "reg/udral/service/actuator/common/FaultFlags_0_1.h"
#include "uavcan/si/unit/scalar.h"

// Reports an actuator's slower-changing condition: temperatures, an error counter and the nested
// fault flags.
#define reg_udral_service_actuator_common_Status_0_1_FULL_NAME_AND_VERSION_ "reg.udral.service.actuator.common.Status.0.1"
#define reg_udral_service_actuator_common_Status_0_1_EXTENT_BYTES_ 63U
#define reg_udral_service_actuator_common_Status_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 14U

// Two 4-byte temperatures, a 4-byte counter and 2 bytes of flags give 14; fault_flags starts at
// byte 12. The extent leaves room for longer versions.
struct reg_udral_service_actuator_common_Status_0_1 {
  uavcan_si_unit_temperature_Scalar_1_0 motor_temperature;
  uavcan_si_unit_temperature_Scalar_1_0 controller_temperature;
  uint32_t error_count;
  reg_udral_service_actuator_common_FaultFlags_0_1 fault_flags;
};
DSDL_DECLARE_CODEC(reg_udral_service_actuator_common_Status_0_1);
