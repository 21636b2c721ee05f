// uavcan.node.Mode.1.0: sealed, 3 bits padded to 1 byte.
#pragma once

#include "dsdl/codec.h"

#define uavcan_node_Mode_1_0_FULL_NAME_AND_VERSION_ "uavcan.node.Mode.1.0"
#define uavcan_node_Mode_1_0_EXTENT_BYTES_ 1U
#define uavcan_node_Mode_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 1U
#define uavcan_node_Mode_1_0_OPERATIONAL 0U
#define uavcan_node_Mode_1_0_INITIALIZATION 1U
#define uavcan_node_Mode_1_0_MAINTENANCE 2U
#define uavcan_node_Mode_1_0_SOFTWARE_UPDATE 3U

struct uavcan_node_Mode_1_0 {
  uint8_t value;  // uint3, saturated: values above 7 are sent as 7
};
DSDL_DECLARE_CODEC(uavcan_node_Mode_1_0);
