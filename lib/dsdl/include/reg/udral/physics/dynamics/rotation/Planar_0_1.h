// reg.udral.physics.dynamics.rotation.Planar.0.1: sealed, 16 bytes.
#pragma once

#include "dsdl/codec.h"
#include "reg/udral/physics/kinematics/rotation/Planar_0_1.h"
#include "uavcan/si/unit/scalar.h"

// Extends the kinematic state of a rotating body with torque by nesting the kinematics type of the
// same short name.
#define reg_udral_physics_dynamics_rotation_Planar_0_1_FULL_NAME_AND_VERSION_ "reg.udral.physics.dynamics.rotation.Planar.0.1"
#define reg_udral_physics_dynamics_rotation_Planar_0_1_EXTENT_BYTES_ 16U
#define reg_udral_physics_dynamics_rotation_Planar_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 16U

// Kinematics takes 12 bytes and torque 4, so torque sits at byte offset 12 of 16.
struct reg_udral_physics_dynamics_rotation_Planar_0_1 {
  reg_udral_physics_kinematics_rotation_Planar_0_1 kinematics;
  uavcan_si_unit_torque_Scalar_1_0 _torque;  // "torque" on the wire
};
DSDL_DECLARE_CODEC(reg_udral_physics_dynamics_rotation_Planar_0_1);
