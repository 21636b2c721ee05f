// uavcan.register.Name.1.0: sealed, an 8-bit length and up to 255 bytes (256 at most).
#pragma once

#include "dsdl/codec.h"

#define uavcan_register_Name_1_0_FULL_NAME_AND_VERSION_ "uavcan.register.Name.1.0"
#define uavcan_register_Name_1_0_EXTENT_BYTES_ 256U
#define uavcan_register_Name_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 256U
#define uavcan_register_Name_1_0_name_ARRAY_CAPACITY_ 255U

struct uavcan_register_Name_1_0 {
  struct {
    uint8_t elements[uavcan_register_Name_1_0_name_ARRAY_CAPACITY_];  // not terminated
    size_t count;
  } name;
};
DSDL_DECLARE_CODEC(uavcan_register_Name_1_0);
