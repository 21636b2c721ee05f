// uavcan.time.SynchronizedTimestamp.1.0: sealed, 7 bytes.
#pragma once

#include "dsdl/codec.h"

#define uavcan_time_SynchronizedTimestamp_1_0_FULL_NAME_AND_VERSION_ "uavcan.time.SynchronizedTimestamp.1.0"
#define uavcan_time_SynchronizedTimestamp_1_0_EXTENT_BYTES_ 7U
#define uavcan_time_SynchronizedTimestamp_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 7U
#define uavcan_time_SynchronizedTimestamp_1_0_UNKNOWN 0U

struct uavcan_time_SynchronizedTimestamp_1_0 {
  // Seven bytes hold values up to 2^56 - 1. Truncation keeps the low bits, so 2^56 itself would go
  // out as 0 and read as unknown.
  uint64_t microsecond;  // truncated to 56 bits on the wire; 0 = unknown
};
DSDL_DECLARE_CODEC(uavcan_time_SynchronizedTimestamp_1_0);
