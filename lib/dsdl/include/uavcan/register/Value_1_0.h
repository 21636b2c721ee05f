// uavcan.register.Value.1.0: sealed union of 15 kinds, an 8-bit tag then the member
// (1 to 259 bytes). Tags follow the declaration order: empty 0 ... real16 14.
#pragma once

#include "dsdl/codec.h"
#include "uavcan/primitive/array/array.h"
#include "uavcan/primitive/primitive.h"

#define uavcan_register_Value_1_0_FULL_NAME_AND_VERSION_ "uavcan.register.Value.1.0"
// One tag byte plus the largest member: String and Unstructured each need 2 length bytes and 256
// data bytes, so 1 + 258 = 259.
#define uavcan_register_Value_1_0_EXTENT_BYTES_ 259U
#define uavcan_register_Value_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 259U
// Valid tags run from 0 to 14; a tag equal to this count or above it selects no member.
#define uavcan_register_Value_1_0_UNION_OPTION_COUNT_ 15U

// These numbers are the wire format, so reordering or renumbering them breaks exchange with other
// nodes.
enum uavcan_register_Value_1_0_Tag : uint8_t {
  uavcan_register_Value_1_0_empty_TAG_ = 0,
  uavcan_register_Value_1_0_string_TAG_ = 1,
  uavcan_register_Value_1_0_unstructured_TAG_ = 2,
  uavcan_register_Value_1_0_bit_TAG_ = 3,
  uavcan_register_Value_1_0_integer64_TAG_ = 4,
  uavcan_register_Value_1_0_integer32_TAG_ = 5,
  uavcan_register_Value_1_0_integer16_TAG_ = 6,
  uavcan_register_Value_1_0_integer8_TAG_ = 7,
  uavcan_register_Value_1_0_natural64_TAG_ = 8,
  uavcan_register_Value_1_0_natural32_TAG_ = 9,
  uavcan_register_Value_1_0_natural16_TAG_ = 10,
  uavcan_register_Value_1_0_natural8_TAG_ = 11,
  uavcan_register_Value_1_0_real64_TAG_ = 12,
  uavcan_register_Value_1_0_real32_TAG_ = 13,
  uavcan_register_Value_1_0_real16_TAG_ = 14,
};

// Set _tag_ to select a member; only the selected member is serialized.
struct uavcan_register_Value_1_0 {
  // The members share one storage area, so filling one overwrites the others. Read only the member
  // that was last written.
  union {
    uavcan_primitive_Empty_1_0 empty;
    uavcan_primitive_String_1_0 string;
    uavcan_primitive_Unstructured_1_0 unstructured;
    uavcan_primitive_array_Bit_1_0 bit;
    uavcan_primitive_array_Integer64_1_0 integer64;
    uavcan_primitive_array_Integer32_1_0 integer32;
    uavcan_primitive_array_Integer16_1_0 integer16;
    uavcan_primitive_array_Integer8_1_0 integer8;
    uavcan_primitive_array_Natural64_1_0 natural64;
    uavcan_primitive_array_Natural32_1_0 natural32;
    uavcan_primitive_array_Natural16_1_0 natural16;
    uavcan_primitive_array_Natural8_1_0 natural8;
    uavcan_primitive_array_Real64_1_0 real64;
    uavcan_primitive_array_Real32_1_0 real32;
    uavcan_primitive_array_Real16_1_0 real16;
  };
  // Kept outside the union so that filling a member does not disturb it. Nothing here ties the two
  // together: whoever changes the member must set the tag as well.
  uint8_t _tag_;  // a uavcan_register_Value_1_0_Tag
};
DSDL_DECLARE_CODEC(uavcan_register_Value_1_0);
