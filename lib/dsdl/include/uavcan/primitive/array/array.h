// uavcan.primitive.array.*.1.0: sealed variable-length arrays of one primitive type, each at most
// 257 or 258 bytes serialized. Length prefix: 8 bits for capacities up to 255, else 16 bits.
// Bit arrays store their elements packed, least significant bit first: element i is bit i % 8
// of bitpacked[i / 8]. Real16 elements are held as float and converted on the wire.
#pragma once

#include "dsdl/codec.h"

// Declares eleven array types that differ in element type and capacity, all holding a
// fixed-capacity buffer and a count, so no heap is needed. The capacity macros come first because
// the struct macro builds their names from the type name. Each type then gets its own codec
// declarations, and two inline helpers reach single elements of the bit array, whose elements have
// no address of their own.
#define uavcan_primitive_array_Bit_1_0_value_ARRAY_CAPACITY_ 2048U
// 2048 bits take 256 bytes, and a count up to 2048 needs the 16-bit prefix: 2 + 256 = 258.
#define uavcan_primitive_array_Bit_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 258U
#define uavcan_primitive_array_Integer64_1_0_value_ARRAY_CAPACITY_ 32U
// 32 elements of 8 bytes plus a 1-byte prefix: 1 + 256 = 257. The other multi-byte element types
// also fill 256 bytes.
#define uavcan_primitive_array_Integer64_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U
#define uavcan_primitive_array_Integer32_1_0_value_ARRAY_CAPACITY_ 64U
#define uavcan_primitive_array_Integer32_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U
#define uavcan_primitive_array_Integer16_1_0_value_ARRAY_CAPACITY_ 128U
#define uavcan_primitive_array_Integer16_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U
// 256 is one more than an 8-bit prefix can hold, so the byte arrays need 2 prefix bytes and reach
// 258.
#define uavcan_primitive_array_Integer8_1_0_value_ARRAY_CAPACITY_ 256U
#define uavcan_primitive_array_Integer8_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 258U
#define uavcan_primitive_array_Natural64_1_0_value_ARRAY_CAPACITY_ 32U
#define uavcan_primitive_array_Natural64_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U
#define uavcan_primitive_array_Natural32_1_0_value_ARRAY_CAPACITY_ 64U
#define uavcan_primitive_array_Natural32_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U
#define uavcan_primitive_array_Natural16_1_0_value_ARRAY_CAPACITY_ 128U
#define uavcan_primitive_array_Natural16_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U
#define uavcan_primitive_array_Natural8_1_0_value_ARRAY_CAPACITY_ 256U
#define uavcan_primitive_array_Natural8_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 258U
#define uavcan_primitive_array_Real64_1_0_value_ARRAY_CAPACITY_ 32U
#define uavcan_primitive_array_Real64_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U
#define uavcan_primitive_array_Real32_1_0_value_ARRAY_CAPACITY_ 64U
#define uavcan_primitive_array_Real32_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U
#define uavcan_primitive_array_Real16_1_0_value_ARRAY_CAPACITY_ 128U
#define uavcan_primitive_array_Real16_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_ 257U

// count is in bits, not bytes: a count of 10 uses bitpacked[0] and the two low bits of
// bitpacked[1].
struct uavcan_primitive_array_Bit_1_0 {
  struct {
    uint8_t bitpacked[uavcan_primitive_array_Bit_1_0_value_ARRAY_CAPACITY_ / 8U];
    size_t count;  // bits
  } value;
};

// The numeric array types share one shape: value.elements[capacity] and value.count.
#define DSDL_NUMERIC_ARRAY_STRUCT(T, element_type)      \
  struct T {                                            \
    struct {                                            \
      element_type elements[T##_value_ARRAY_CAPACITY_]; \
      size_t count;                                     \
    } value;                                            \
  }

// T is pasted into the capacity macro's name, so a new type needs a matching
// T_value_ARRAY_CAPACITY_ definition.
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Integer64_1_0, int64_t);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Integer32_1_0, int32_t);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Integer16_1_0, int16_t);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Integer8_1_0, int8_t);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Natural64_1_0, uint64_t);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Natural32_1_0, uint32_t);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Natural16_1_0, uint16_t);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Natural8_1_0, uint8_t);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Real64_1_0, double);
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Real32_1_0, float);
// Capacity counts elements, not memory: 128 floats take 512 bytes here but 256 on the wire.
DSDL_NUMERIC_ARRAY_STRUCT(uavcan_primitive_array_Real16_1_0, float);

DSDL_DECLARE_CODEC(uavcan_primitive_array_Bit_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Integer64_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Integer32_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Integer16_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Integer8_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Natural64_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Natural32_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Natural16_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Natural8_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Real64_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Real32_1_0);
DSDL_DECLARE_CODEC(uavcan_primitive_array_Real16_1_0);

// Bit i of a Bit array (i below value.count is the caller's check).
inline bool uavcan_primitive_array_Bit_1_0_get_bit_(const uavcan_primitive_array_Bit_1_0* obj, size_t i) {
  // For i = 10 this reads byte 1 and shifts right by 2, leaving the wanted bit lowest for the
  // mask.
  return ((static_cast<unsigned>(obj->value.bitpacked[i / 8U]) >> (i % 8U)) & 1U) != 0U;
}
// Changes one bit and keeps its neighbours. It neither checks i against the capacity of 2048 nor
// updates value.count, so the caller must do both.
inline void uavcan_primitive_array_Bit_1_0_set_bit_(uavcan_primitive_array_Bit_1_0* obj, size_t i, bool bit) {
  const auto mask = static_cast<uint8_t>(1U << (i % 8U));
  uint8_t& byte = obj->value.bitpacked[i / 8U];
  // The operands are promoted to int, hence the cast back. For i = 10 the mask is 0x04: OR sets
  // bit 2 and AND with the inverse clears it.
  byte = static_cast<uint8_t>(bit ? (byte | mask) : (byte & ~mask));
}
