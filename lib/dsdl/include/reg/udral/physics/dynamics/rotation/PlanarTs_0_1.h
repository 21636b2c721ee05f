// reg.udral.physics.dynamics.rotation.PlanarTs.0.1: sealed, 23 bytes.
#pragma once

#include "dsdl/codec.h"
#include "reg/udral/physics/dynamics/rotation/Planar_0_1.h"
#include "uavcan/time/SynchronizedTimestamp_1_0.h"

// Pairs a rotational dynamics sample with the time it belongs to, reusing the codecs of both
// nested types.
#define reg_udral_physics_dynamics_rotation_PlanarTs_0_1_FULL_NAME_AND_VERSION_ "reg.udral.physics.dynamics.rotation.PlanarTs.0.1"
#define reg_udral_physics_dynamics_rotation_PlanarTs_0_1_EXTENT_BYTES_ 23U
#define reg_udral_physics_dynamics_rotation_PlanarTs_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 23U

// The 16-byte value leaves 7 bytes for the timestamp (7 + 16 = 23), so value starts at byte 7.
struct reg_udral_physics_dynamics_rotation_PlanarTs_0_1 {
  uavcan_time_SynchronizedTimestamp_1_0 timestamp;
  reg_udral_physics_dynamics_rotation_Planar_0_1 value;
};
DSDL_DECLARE_CODEC(reg_udral_physics_dynamics_rotation_PlanarTs_0_1);
