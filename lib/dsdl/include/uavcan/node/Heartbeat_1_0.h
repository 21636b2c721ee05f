// uavcan.node.Heartbeat.1.0: delimited (extent 12 bytes), 7 bytes, fixed subject 7509.
#pragma once

#include "dsdl/codec.h"
#include "uavcan/node/Health_1_0.h"
#include "uavcan/node/Mode_1_0.h"

// Declares the periodic message by which a node announces its uptime and state, with the timing
// constants that publishers and monitors share.
#define uavcan_node_Heartbeat_1_0_FULL_NAME_AND_VERSION_ "uavcan.node.Heartbeat.1.0"
#define uavcan_node_Heartbeat_1_0_HAS_FIXED_PORT_ID_ 1
#define uavcan_node_Heartbeat_1_0_FIXED_PORT_ID_ 7509U
#define uavcan_node_Heartbeat_1_0_EXTENT_BYTES_ 12U
#define uavcan_node_Heartbeat_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 7U
#define uavcan_node_Heartbeat_1_0_MAX_PUBLICATION_PERIOD 1U  // seconds
#define uavcan_node_Heartbeat_1_0_OFFLINE_TIMEOUT 3U         // seconds

// 4 bytes of uptime and three fields of 1 byte give 7; the extent of 12 leaves 5 for fields added
// later.
struct uavcan_node_Heartbeat_1_0 {
  uint32_t uptime;  // seconds
  uavcan_node_Health_1_0 health;
  uavcan_node_Mode_1_0 mode;
  uint8_t vendor_specific_status_code;
};
DSDL_DECLARE_CODEC(uavcan_node_Heartbeat_1_0);
