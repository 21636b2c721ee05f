// uavcan.node.Health.1.0: sealed, 2 bits padded to 1 byte.
#pragma once

#include "dsdl/codec.h"

#define uavcan_node_Health_1_0_FULL_NAME_AND_VERSION_ "uavcan.node.Health.1.0"
#define uavcan_node_Health_1_0_EXTENT_BYTES_ 1U
#define uavcan_node_Health_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 1U
#define uavcan_node_Health_1_0_NOMINAL 0U
#define uavcan_node_Health_1_0_ADVISORY 1U
#define uavcan_node_Health_1_0_CAUTION 2U
#define uavcan_node_Health_1_0_WARNING 3U

struct uavcan_node_Health_1_0 {
  uint8_t value;  // uint2, saturated: values above 3 are sent as 3
};
DSDL_DECLARE_CODEC(uavcan_node_Health_1_0);
