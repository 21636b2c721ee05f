// uavcan.si.unit.<quantity>.Scalar.1.0 for the quantities the node uses: sealed, one float32
// (4 bytes) in the SI unit named by the field.
#pragma once

#include "dsdl/codec.h"

#define DSDL_SI_SCALAR(T, field) \
  struct T {                     \
    float field;                 \
  };                             \
  DSDL_DECLARE_CODEC(T)

DSDL_SI_SCALAR(uavcan_si_unit_frequency_Scalar_1_0, hertz);
DSDL_SI_SCALAR(uavcan_si_unit_duration_Scalar_1_0, second);
DSDL_SI_SCALAR(uavcan_si_unit_power_Scalar_1_0, watt);
DSDL_SI_SCALAR(uavcan_si_unit_temperature_Scalar_1_0, kelvin);
DSDL_SI_SCALAR(uavcan_si_unit_electric_current_Scalar_1_0, ampere);
DSDL_SI_SCALAR(uavcan_si_unit_voltage_Scalar_1_0, volt);
DSDL_SI_SCALAR(uavcan_si_unit_angle_Scalar_1_0, radian);
DSDL_SI_SCALAR(uavcan_si_unit_angular_velocity_Scalar_1_0, radian_per_second);
DSDL_SI_SCALAR(uavcan_si_unit_angular_acceleration_Scalar_1_0, radian_per_second_per_second);
DSDL_SI_SCALAR(uavcan_si_unit_torque_Scalar_1_0, newton_meter);
