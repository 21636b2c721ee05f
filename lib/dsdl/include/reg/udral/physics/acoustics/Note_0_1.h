// reg.udral.physics.acoustics.Note.0.1: sealed, 12 bytes.
#pragma once

#include "dsdl/codec.h"
#include "uavcan/si/unit/scalar.h"

// Declares a timed tone as a C struct with its codec, nesting three SI scalars that share one
// header.
#define reg_udral_physics_acoustics_Note_0_1_FULL_NAME_AND_VERSION_ "reg.udral.physics.acoustics.Note.0.1"
#define reg_udral_physics_acoustics_Note_0_1_EXTENT_BYTES_ 12U
#define reg_udral_physics_acoustics_Note_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_ 12U

// Three scalars of 4 bytes each make up the 12 bytes; sealed, so extent and buffer size agree.
struct reg_udral_physics_acoustics_Note_0_1 {
  uavcan_si_unit_frequency_Scalar_1_0 frequency;
  uavcan_si_unit_duration_Scalar_1_0 duration;
  uavcan_si_unit_power_Scalar_1_0 acoustic_power;
};
DSDL_DECLARE_CODEC(reg_udral_physics_acoustics_Note_0_1);
