// uavcan.node.GetInfo.1.0, fixed service 430.
// Request: sealed, empty. Response: delimited (extent 448 bytes), at most 313 bytes.
#pragma once

#include "dsdl/codec.h"
#include "uavcan/node/Version_1_0.h"

// Declares both halves of the node information service: an empty request, and a response with
// versions, identity and three variable-length arrays. Both travel under the one fixed service ID,
// while each half has its own sizes and codec.
#define uavcan_node_GetInfo_1_0_FULL_NAME_AND_VERSION_ "uavcan.node.GetInfo.1.0"
#define uavcan_node_GetInfo_1_0_HAS_FIXED_PORT_ID_ 1
#define uavcan_node_GetInfo_1_0_FIXED_PORT_ID_ 430U

#define uavcan_node_GetInfo_Request_1_0_EXTENT_BYTES_ 0U
#define uavcan_node_GetInfo_Request_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 0U

struct uavcan_node_GetInfo_Request_1_0 {
  uint8_t _dummy_;  // the type has no fields; the member keeps the struct valid C
};
DSDL_DECLARE_CODEC(uavcan_node_GetInfo_Request_1_0);

#define uavcan_node_GetInfo_Response_1_0_EXTENT_BYTES_ 448U
// Worst case: 6 bytes of versions, 8 of revision, 16 of unique ID, then the arrays with 1-byte
// prefixes: 1 + 50, 1 + 8 and 1 + 222, 313 in total.
#define uavcan_node_GetInfo_Response_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 313U
#define uavcan_node_GetInfo_Response_1_0_unique_id_ARRAY_CAPACITY_ 16U
#define uavcan_node_GetInfo_Response_1_0_name_ARRAY_CAPACITY_ 50U
#define uavcan_node_GetInfo_Response_1_0_software_image_crc_ARRAY_CAPACITY_ 1U
#define uavcan_node_GetInfo_Response_1_0_certificate_of_authenticity_ARRAY_CAPACITY_ 222U

struct uavcan_node_GetInfo_Response_1_0 {
  uavcan_node_Version_1_0 protocol_version;
  uavcan_node_Version_1_0 hardware_version;
  uavcan_node_Version_1_0 software_version;
  uint64_t software_vcs_revision_id;
  uint8_t unique_id[uavcan_node_GetInfo_Response_1_0_unique_id_ARRAY_CAPACITY_];
  struct {
    uint8_t elements[uavcan_node_GetInfo_Response_1_0_name_ARRAY_CAPACITY_];
    size_t count;
  } name;
  // An optional value expressed as an array: count is 0 when there is no CRC and 1 when there is.
  struct {
    uint64_t elements[uavcan_node_GetInfo_Response_1_0_software_image_crc_ARRAY_CAPACITY_];
    size_t count;
  } software_image_crc;
  struct {
    uint8_t elements[uavcan_node_GetInfo_Response_1_0_certificate_of_authenticity_ARRAY_CAPACITY_];
    size_t count;
  } certificate_of_authenticity;
};
DSDL_DECLARE_CODEC(uavcan_node_GetInfo_Response_1_0);
