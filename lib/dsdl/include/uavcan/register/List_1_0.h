// uavcan.register.List.1.0, fixed service 385.
// Request: sealed, 2 bytes. Response: sealed, a register name, at most 256 bytes (empty = end).
#pragma once

#include "dsdl/codec.h"
#include "uavcan/register/Name_1_0.h"

// The name and version as one string, in the dotted DSDL form.
#define uavcan_register_List_1_0_FULL_NAME_AND_VERSION_ "uavcan.register.List.1.0"
#define uavcan_register_List_1_0_HAS_FIXED_PORT_ID_ 1
#define uavcan_register_List_1_0_FIXED_PORT_ID_ 385U

#define uavcan_register_List_Request_1_0_EXTENT_BYTES_ 2U
#define uavcan_register_List_Request_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 2U

struct uavcan_register_List_Request_1_0 {
  // Two bytes on the wire, so an index can run from 0 to 65535.
  uint16_t index;
};
DSDL_DECLARE_CODEC(uavcan_register_List_Request_1_0);

// One length byte plus the 255-byte name capacity makes 256, so this must change if that capacity
// does.
#define uavcan_register_List_Response_1_0_EXTENT_BYTES_ 256U
#define uavcan_register_List_Response_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 256U

struct uavcan_register_List_Response_1_0 {
  uavcan_register_Name_1_0 name;
};
DSDL_DECLARE_CODEC(uavcan_register_List_Response_1_0);
