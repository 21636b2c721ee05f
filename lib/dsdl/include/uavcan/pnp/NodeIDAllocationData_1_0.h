// uavcan.pnp.NodeIDAllocationData.1.0: sealed, 7 to 9 bytes, fixed subject 8166.
#pragma once

#include "dsdl/codec.h"
#include "uavcan/node/ID_1_0.h"

#define uavcan_pnp_NodeIDAllocationData_1_0_FULL_NAME_AND_VERSION_ "uavcan.pnp.NodeIDAllocationData.1.0"
#define uavcan_pnp_NodeIDAllocationData_1_0_HAS_FIXED_PORT_ID_ 1
#define uavcan_pnp_NodeIDAllocationData_1_0_FIXED_PORT_ID_ 8166U
#define uavcan_pnp_NodeIDAllocationData_1_0_EXTENT_BYTES_ 9U
#define uavcan_pnp_NodeIDAllocationData_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 9U
#define uavcan_pnp_NodeIDAllocationData_1_0_allocated_node_id_ARRAY_CAPACITY_ 1U

struct uavcan_pnp_NodeIDAllocationData_1_0 {
  uint64_t unique_id_hash;  // truncated to 48 bits on the wire
  struct {
    uavcan_node_ID_1_0 elements[uavcan_pnp_NodeIDAllocationData_1_0_allocated_node_id_ARRAY_CAPACITY_];
    size_t count;  // 0 in a request, 1 in a response
  } allocated_node_id;
};
DSDL_DECLARE_CODEC(uavcan_pnp_NodeIDAllocationData_1_0);
