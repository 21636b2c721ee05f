// reg.udral.physics.electricity.Power.0.1: sealed, 8 bytes.
#pragma once

#include "dsdl/codec.h"
#include "uavcan/si/unit/scalar.h"

// Carries current and voltage together, so that both values of one sample travel in one object.
#define reg_udral_physics_electricity_Power_0_1_FULL_NAME_AND_VERSION_ "reg.udral.physics.electricity.Power.0.1"
#define reg_udral_physics_electricity_Power_0_1_EXTENT_BYTES_ 8U
#define reg_udral_physics_electricity_Power_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 8U

// Two 4-byte scalars: current in bytes 0 to 3, voltage in bytes 4 to 7.
struct reg_udral_physics_electricity_Power_0_1 {
  uavcan_si_unit_electric_current_Scalar_1_0 current;
  uavcan_si_unit_voltage_Scalar_1_0 voltage;
};
DSDL_DECLARE_CODEC(reg_udral_physics_electricity_Power_0_1);
