// uavcan.node.Version.1.0: sealed, 2 bytes.
#pragma once

#include "dsdl/codec.h"

// Holds a major and minor version pair, nested three times in the GetInfo response.
#define uavcan_node_Version_1_0_FULL_NAME_AND_VERSION_ "uavcan.node.Version.1.0"
#define uavcan_node_Version_1_0_EXTENT_BYTES_ 2U
#define uavcan_node_Version_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 2U

struct uavcan_node_Version_1_0 {
  uint8_t major;
  uint8_t minor;
};
DSDL_DECLARE_CODEC(uavcan_node_Version_1_0);
