// uavcan.register.Access.1.0, fixed service 384.
// Request: sealed, name then value, at most 515 bytes. Response: sealed, at most 267 bytes.
#pragma once

#include "dsdl/codec.h"
#include "uavcan/register/Name_1_0.h"
#include "uavcan/register/Value_1_0.h"
#include "uavcan/time/SynchronizedTimestamp_1_0.h"

#define uavcan_register_Access_1_0_FULL_NAME_AND_VERSION_ "uavcan.register.Access.1.0"
#define uavcan_register_Access_1_0_HAS_FIXED_PORT_ID_ 1
#define uavcan_register_Access_1_0_FIXED_PORT_ID_ 384U

#define uavcan_register_Access_Request_1_0_EXTENT_BYTES_ 515U
#define uavcan_register_Access_Request_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 515U

struct uavcan_register_Access_Request_1_0 {
  uavcan_register_Name_1_0 name;
  uavcan_register_Value_1_0 value;  // empty to read only
};
DSDL_DECLARE_CODEC(uavcan_register_Access_Request_1_0);

#define uavcan_register_Access_Response_1_0_EXTENT_BYTES_ 267U
#define uavcan_register_Access_Response_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 267U

struct uavcan_register_Access_Response_1_0 {
  uavcan_time_SynchronizedTimestamp_1_0 timestamp;
  bool _mutable;  // "mutable" on the wire; renamed as it is a C++ keyword
  bool persistent;
  uavcan_register_Value_1_0 value;
};
DSDL_DECLARE_CODEC(uavcan_register_Access_Response_1_0);
