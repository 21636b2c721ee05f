// reg.udral.physics.kinematics.rotation.Planar.0.1: sealed, 12 bytes.
#pragma once

#include "dsdl/codec.h"
#include "uavcan/si/unit/scalar.h"

// Describes the motion of a body about one axis as angle, rate and acceleration, and is nested by
// the dynamics type.
#define reg_udral_physics_kinematics_rotation_Planar_0_1_FULL_NAME_AND_VERSION_ "reg.udral.physics.kinematics.rotation.Planar.0.1"
#define reg_udral_physics_kinematics_rotation_Planar_0_1_EXTENT_BYTES_ 12U
#define reg_udral_physics_kinematics_rotation_Planar_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 12U

// Each scalar takes 4 bytes, so the fields start at offsets 0, 4 and 8.
struct reg_udral_physics_kinematics_rotation_Planar_0_1 {
  uavcan_si_unit_angle_Scalar_1_0 angular_position;
  uavcan_si_unit_angular_velocity_Scalar_1_0 angular_velocity;
  uavcan_si_unit_angular_acceleration_Scalar_1_0 angular_acceleration;
};
DSDL_DECLARE_CODEC(reg_udral_physics_kinematics_rotation_Planar_0_1);
