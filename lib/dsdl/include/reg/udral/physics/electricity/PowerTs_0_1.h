// reg.udral.physics.electricity.PowerTs.0.1: sealed, 15 bytes.
#pragma once

#include "dsdl/codec.h"
#include "reg/udral/physics/electricity/Power_0_1.h"
#include "uavcan/time/SynchronizedTimestamp_1_0.h"

// Adds a timestamp to a current and voltage sample by nesting the two existing types.
#define reg_udral_physics_electricity_PowerTs_0_1_FULL_NAME_AND_VERSION_ "reg.udral.physics.electricity.PowerTs.0.1"
#define reg_udral_physics_electricity_PowerTs_0_1_EXTENT_BYTES_ 15U
#define reg_udral_physics_electricity_PowerTs_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 15U

// The timestamp takes 7 bytes and the value 8, so 15 in all; the value starts at byte 7.
struct reg_udral_physics_electricity_PowerTs_0_1 {
  uavcan_time_SynchronizedTimestamp_1_0 timestamp;
  reg_udral_physics_electricity_Power_0_1 value;
};
DSDL_DECLARE_CODEC(reg_udral_physics_electricity_PowerTs_0_1);
