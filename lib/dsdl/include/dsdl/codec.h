// Bit-level serialization shared by the DSDL type modules.
//
// Every type module (one header per data type, or per family of identical shapes) declares a
// plain struct and, through DSDL_DECLARE_CODEC, four functions:
//   int8_t T_serialize_(const T* obj, uint8_t* buf, size_t* inout_size);
//     in: *inout_size = capacity of buf in bytes; out: bytes written. Returns 0, or
//     -DSDL_ERROR_INVALID_ARGUMENT (null obj/inout_size, or null buf with a non-zero capacity),
//     -DSDL_ERROR_SERIALIZATION_BUFFER_TOO_SMALL (buf too short for this object),
//     -DSDL_ERROR_REPRESENTATION_BAD_ARRAY_LENGTH (an array count above its capacity),
//     -DSDL_ERROR_REPRESENTATION_BAD_UNION_TAG (a union tag out of range).
//     A buffer of T_SERIALIZATION_BUFFER_SIZE_BYTES_ always suffices for a valid object.
//   int8_t T_deserialize_(T* obj, const uint8_t* buf, size_t* inout_size);
//     in: *inout_size = bytes in buf; out: bytes consumed. The object is cleared first. Input
//     shorter than the type reads as if padded with zero bytes (implicit zero extension); bytes
//     beyond the type are ignored (so a transfer truncated to the extent decodes). Returns 0,
//     -DSDL_ERROR_INVALID_ARGUMENT (null obj/inout_size, or null buf with a non-zero size),
//     -DSDL_ERROR_REPRESENTATION_BAD_ARRAY_LENGTH or -DSDL_ERROR_REPRESENTATION_BAD_UNION_TAG for
//     malformed input; then the object's contents are unspecified.
//   void T_write_(const T& obj, dsdl::Writer& out);   T_read_(T& obj, dsdl::Reader& in);
//     the field-level codecs used when T is nested in another type.
// All of them are O(serialized size), use no heap and are reentrant (ISR-safe).
//
// Bit order: values are little-endian and fill each byte from its least significant bit, as
// Cyphal's DSDL defines. Composite-typed fields start and end on byte boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define DSDL_ERROR_INVALID_ARGUMENT 2
#define DSDL_ERROR_SERIALIZATION_BUFFER_TOO_SMALL 3
#define DSDL_ERROR_REPRESENTATION_BAD_ARRAY_LENGTH 10
#define DSDL_ERROR_REPRESENTATION_BAD_UNION_TAG 11

namespace dsdl {

// What both directions keep: the bit position and the first error met (later ones are dropped).
class Cursor {
 public:
  void fail(int8_t error) {
    if (error_ == 0) {
      error_ = error;
    }
  }
  int8_t error() const { return error_; }
  size_t offset_bits() const { return offset_bits_; }

 protected:
  size_t offset_bits_ = 0;
  int8_t error_ = 0;
};

class Writer : public Cursor {
 public:
  Writer(uint8_t* buf, size_t capacity_bytes) : buf_(buf), capacity_bits_(capacity_bytes * 8U) {}

  // The low `bits` bits of value (at most 64). Saturation or truncation is the caller's choice.
  void put_unsigned(uint64_t value, unsigned bits);
  void put_signed(int64_t value, unsigned bits) { put_unsigned(static_cast<uint64_t>(value), bits); }
  void put_bool(bool value) { put_unsigned(value ? 1U : 0U, 1U); }
  void put_float16(float value);
  void put_float32(float value);
  void put_float64(double value);
  void put_zeros(unsigned bits) { put_unsigned(0U, bits); }
  void align() { put_zeros(static_cast<unsigned>((8U - offset_bits_ % 8U) % 8U)); }

  // Length prefix of a variable-length array; fails when count exceeds capacity.
  bool put_length(size_t count, size_t capacity, unsigned prefix_bits);
  // Bytes of a byte-aligned uint8 array body.
  void put_bytes(const uint8_t* data, size_t count);

 private:
  uint8_t* buf_;
  size_t capacity_bits_;
};

class Reader : public Cursor {
 public:
  Reader(const uint8_t* buf, size_t size_bytes) : buf_(buf), size_bits_(size_bytes * 8U) {}

  // Bits past the end of the input read as zero.
  uint64_t get_unsigned(unsigned bits);
  int64_t get_signed(unsigned bits);  // sign-extended
  bool get_bool() { return get_unsigned(1U) != 0U; }
  float get_float16();
  float get_float32();
  double get_float64();
  void skip(unsigned bits) { offset_bits_ += bits; }
  void align() { offset_bits_ = (offset_bits_ + 7U) & ~size_t{7U}; }

  // Length prefix of a variable-length array; fails (and returns 0) above capacity.
  size_t get_length(size_t capacity, unsigned prefix_bits);
  void get_bytes(uint8_t* out, size_t count);

 private:
  const uint8_t* buf_;
  size_t size_bits_;
};

// IEEE 754 binary16 conversions. To half: round to nearest even; finite values beyond the half
// range saturate to +-65504 (DSDL's saturated float16), infinities and NaN are kept.
uint16_t float16_from_float(float value);
float float16_to_float(uint16_t bits);

// Nested composite fields: byte-aligned before and after.
template <typename T>
void put_composite(Writer& out, const T& value, void (*write)(const T&, Writer&)) {
  out.align();
  write(value, out);
  out.align();
}

template <typename T>
void get_composite(Reader& in, T& value, void (*read)(T&, Reader&)) {
  in.align();
  read(value, in);
  in.align();
}

template <typename T>
int8_t serialize(const T* obj, uint8_t* buf, size_t* inout_size, void (*write)(const T&, Writer&)) {
  if (obj == nullptr || inout_size == nullptr || (buf == nullptr && *inout_size > 0U)) {
    return -DSDL_ERROR_INVALID_ARGUMENT;
  }
  Writer out(buf, *inout_size);
  write(*obj, out);
  out.align();
  if (out.error() != 0) {
    return out.error();
  }
  *inout_size = out.offset_bits() / 8U;
  return 0;
}

template <typename T>
int8_t deserialize(T* obj, const uint8_t* buf, size_t* inout_size, void (*read)(T&, Reader&)) {
  if (obj == nullptr || inout_size == nullptr || (buf == nullptr && *inout_size > 0U)) {
    return -DSDL_ERROR_INVALID_ARGUMENT;
  }
  std::memset(obj, 0, sizeof(T));  // plain C structs; also clears whole unions
  Reader in(buf, *inout_size);
  read(*obj, in);
  in.align();
  if (in.error() != 0) {
    return in.error();
  }
  const size_t consumed = in.offset_bits() / 8U;
  if (consumed < *inout_size) {
    *inout_size = consumed;
  }
  return 0;
}

}  // namespace dsdl

// Declares the four codec functions of type T (see the top of this file).
#define DSDL_DECLARE_CODEC(T)                                              \
  int8_t T##_serialize_(const T* obj, uint8_t* buf, size_t* inout_size);   \
  int8_t T##_deserialize_(T* obj, const uint8_t* buf, size_t* inout_size); \
  void T##_write_(const T& obj, dsdl::Writer& out);                        \
  void T##_read_(T& obj, dsdl::Reader& in)

// Defines T_serialize_ and T_deserialize_ from T_write_ and T_read_ (in a type's source file).
#define DSDL_DEFINE_TOP_LEVEL(T)                                                                                                       \
  int8_t T##_serialize_(const T* obj, uint8_t* buf, size_t* inout_size) { return dsdl::serialize(obj, buf, inout_size, &T##_write_); } \
  int8_t T##_deserialize_(T* obj, const uint8_t* buf, size_t* inout_size) { return dsdl::deserialize(obj, buf, inout_size, &T##_read_); }

// Defines all four codec functions of a type whose one field is an unsigned integer of `bits`
// bits, written as given (only the low bits reach the wire).
#define DSDL_DEFINE_UNSIGNED_FIELD(T, field, bits)                                                                  \
  void T##_write_(const T& obj, dsdl::Writer& out) { out.put_unsigned(obj.field, bits); }                           \
  void T##_read_(T& obj, dsdl::Reader& in) { obj.field = static_cast<decltype(obj.field)>(in.get_unsigned(bits)); } \
  DSDL_DEFINE_TOP_LEVEL(T)
