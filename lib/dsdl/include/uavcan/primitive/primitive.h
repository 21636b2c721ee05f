// uavcan.primitive.Empty.1.0, String.1.0 and Unstructured.1.0, all sealed.
// Empty: 0 bytes. String and Unstructured: a 16-bit length and up to 256 bytes (258 at most).
#pragma once

#include "dsdl/codec.h"

#define uavcan_primitive_Empty_1_0_EXTENT_BYTES_ 0U
#define uavcan_primitive_Empty_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 0U

struct uavcan_primitive_Empty_1_0 {
  uint8_t _dummy_;  // the type has no fields; the member keeps the struct valid C
};
DSDL_DECLARE_CODEC(uavcan_primitive_Empty_1_0);

#define uavcan_primitive_String_1_0_EXTENT_BYTES_ 258U
#define uavcan_primitive_String_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 258U
#define uavcan_primitive_String_1_0_value_ARRAY_CAPACITY_ 256U

struct uavcan_primitive_String_1_0 {
  struct {
    uint8_t elements[uavcan_primitive_String_1_0_value_ARRAY_CAPACITY_];  // UTF-8, not terminated
    size_t count;
  } value;
};
DSDL_DECLARE_CODEC(uavcan_primitive_String_1_0);

#define uavcan_primitive_Unstructured_1_0_EXTENT_BYTES_ 258U
#define uavcan_primitive_Unstructured_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 258U
#define uavcan_primitive_Unstructured_1_0_value_ARRAY_CAPACITY_ 256U

struct uavcan_primitive_Unstructured_1_0 {
  struct {
    uint8_t elements[uavcan_primitive_Unstructured_1_0_value_ARRAY_CAPACITY_];
    size_t count;
  } value;
};
DSDL_DECLARE_CODEC(uavcan_primitive_Unstructured_1_0);
