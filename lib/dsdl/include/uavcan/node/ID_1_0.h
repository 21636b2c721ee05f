// uavcan.node.ID.1.0: sealed, 2 bytes.
#pragma once

#include "dsdl/codec.h"

// Wraps a node ID in its own type so that other types can nest it.
#define uavcan_node_ID_1_0_FULL_NAME_AND_VERSION_ "uavcan.node.ID.1.0"
#define uavcan_node_ID_1_0_EXTENT_BYTES_ 2U
#define uavcan_node_ID_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 2U

struct uavcan_node_ID_1_0 {
  uint16_t value;
};
DSDL_DECLARE_CODEC(uavcan_node_ID_1_0);
