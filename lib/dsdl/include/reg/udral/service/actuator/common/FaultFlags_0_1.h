// reg.udral.service.actuator.common.FaultFlags.0.1: sealed, 16 bits (nine flags, six reserved
// bits, then `other`).
#pragma once

#include "dsdl/codec.h"

// Holds an actuator's fault conditions as separate bools that the codec packs into two bytes.
#define reg_udral_service_actuator_common_FaultFlags_0_1_FULL_NAME_AND_VERSION_ "reg.udral.service.actuator.common.FaultFlags.0.1"
#define reg_udral_service_actuator_common_FaultFlags_0_1_EXTENT_BYTES_ 2U
#define reg_udral_service_actuator_common_FaultFlags_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 2U

// Not a memory image of the wire form: control_mode is bit 8, bits 9 to 14 are reserved, and other
// is bit 15.
struct reg_udral_service_actuator_common_FaultFlags_0_1 {
  bool overload;
  bool voltage;
  bool motor_temperature;
  bool controller_temperature;
  bool velocity;
  bool mechanical;
  bool vibration;
  bool configuration;
  bool control_mode;
  bool other;
};
DSDL_DECLARE_CODEC(reg_udral_service_actuator_common_FaultFlags_0_1);
