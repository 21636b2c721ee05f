// uavcan.primitive: Empty, String, Unstructured and the twelve primitive arrays.
#include "array_fields.h"
#include "uavcan/primitive/array/array.h"
#include "uavcan/primitive/primitive.h"

// Converts the primitive types to and from the bit stream, the variable-length ones as a count
// followed by their elements. Bits are packed one at a time, integers share two templates that
// take the width from the element type, and floats get theirs from a macro argument. The macros
// wrap this in plain functions with the suffixes _write_ and _read_, whose addresses the register
// value codec stores in its member rows. Prefix and element widths must match between the two
// directions of a type.
void uavcan_primitive_Empty_1_0_write_(const uavcan_primitive_Empty_1_0&, dsdl::Writer&) {}
void uavcan_primitive_Empty_1_0_read_(uavcan_primitive_Empty_1_0&, dsdl::Reader&) {}
DSDL_DEFINE_TOP_LEVEL(uavcan_primitive_Empty_1_0)

DSDL_DEFINE_BYTE_ARRAY_FIELD(uavcan_primitive_String_1_0, value, 16U)
DSDL_DEFINE_BYTE_ARRAY_FIELD(uavcan_primitive_Unstructured_1_0, value, 16U)

void uavcan_primitive_array_Bit_1_0_write_(const uavcan_primitive_array_Bit_1_0& obj, dsdl::Writer& out) {
  // The elements follow only if put_length returns true, so a count above the capacity is reported
  // before the loop could index past the stored bits.
  if (out.put_length(obj.value.count, uavcan_primitive_array_Bit_1_0_value_ARRAY_CAPACITY_, 16U)) {
    for (size_t i = 0; i < obj.value.count; i++) {
      out.put_bool(uavcan_primitive_array_Bit_1_0_get_bit_(&obj, i));
    }
  }
}
void uavcan_primitive_array_Bit_1_0_read_(uavcan_primitive_array_Bit_1_0& obj, dsdl::Reader& in) {
  // The capacity goes in because the returned count is the sole bound of the loop below. Prefix
  // bytes 01 08 mean 0x0801 = 2049 bits, one over the limit, and are refused.
  obj.value.count = in.get_length(uavcan_primitive_array_Bit_1_0_value_ARRAY_CAPACITY_, 16U);
  for (size_t i = 0; i < obj.value.count; i++) {
    uavcan_primitive_array_Bit_1_0_set_bit_(&obj, i, in.get_bool());
  }
}
DSDL_DEFINE_TOP_LEVEL(uavcan_primitive_array_Bit_1_0)

namespace {

// Length prefix width of a numeric array: 8 bits up to 255 elements, else 16.
template <typename T>
constexpr unsigned prefix_bits() {
  // This measures the capacity, not the current count, so the width is fixed per type at compile
  // time. A capacity of 256 needs 16 bits because a full array's count no longer fits in one byte.
  return std::size(T{}.value.elements) <= 255U ? 8U : 16U;
}

template <typename T>
void write_integers(const T& obj, dsdl::Writer& out) {
  constexpr auto bits = static_cast<unsigned>(sizeof(obj.value.elements[0]) * 8U);
  // The cast sign-extends negative elements and the writer keeps the low bits: an int16_t of -1
  // becomes all ones and goes out as FF FF.
  dsdl::put_array(out, obj.value, prefix_bits<T>(), [&](auto element) { out.put_unsigned(static_cast<uint64_t>(element), bits); });
}

template <typename T>
void read_integers(T& obj, dsdl::Reader& in) {
  using Element = std::remove_reference_t<decltype(obj.value.elements[0])>;
  constexpr auto bits = static_cast<unsigned>(sizeof(Element) * 8U);
  dsdl::get_array(in, obj.value, prefix_bits<T>(), [&](Element& element) {
    // Signedness decides how the top bit counts: byte FF is -1 for int8_t but 255 for uint8_t.
    if constexpr (std::is_signed_v<Element>) {
      element = static_cast<Element>(in.get_signed(bits));
    } else {
      element = static_cast<Element>(in.get_unsigned(bits));
    }
  });
}

}  // namespace

// Gives the templates a non-template function per type, which the top-level macro and other codecs
// can name.
#define DSDL_INTEGER_ARRAY_CODEC(T)                                              \
  void T##_write_(const T& obj, dsdl::Writer& out) { write_integers(obj, out); } \
  void T##_read_(T& obj, dsdl::Reader& in) { read_integers(obj, in); }           \
  DSDL_DEFINE_TOP_LEVEL(T)

DSDL_INTEGER_ARRAY_CODEC(uavcan_primitive_array_Integer64_1_0)
DSDL_INTEGER_ARRAY_CODEC(uavcan_primitive_array_Integer32_1_0)
DSDL_INTEGER_ARRAY_CODEC(uavcan_primitive_array_Integer16_1_0)
DSDL_INTEGER_ARRAY_CODEC(uavcan_primitive_array_Integer8_1_0)
DSDL_INTEGER_ARRAY_CODEC(uavcan_primitive_array_Natural64_1_0)
DSDL_INTEGER_ARRAY_CODEC(uavcan_primitive_array_Natural32_1_0)
DSDL_INTEGER_ARRAY_CODEC(uavcan_primitive_array_Natural16_1_0)
DSDL_INTEGER_ARRAY_CODEC(uavcan_primitive_array_Natural8_1_0)

// `width` (16, 32 or 64) picks the float conversion of the elements.
#define DSDL_REAL_ARRAY_CODEC(T, width)                                                          \
  void T##_write_(const T& obj, dsdl::Writer& out) {                                             \
    dsdl::put_array(out, obj.value, 8U, [&](auto element) { out.put_float##width(element); });   \
  }                                                                                              \
  void T##_read_(T& obj, dsdl::Reader& in) {                                                     \
    dsdl::get_array(in, obj.value, 8U, [&](auto& element) { element = in.get_float##width(); }); \
  }                                                                                              \
  DSDL_DEFINE_TOP_LEVEL(T)

DSDL_REAL_ARRAY_CODEC(uavcan_primitive_array_Real64_1_0, 64)
DSDL_REAL_ARRAY_CODEC(uavcan_primitive_array_Real32_1_0, 32)
DSDL_REAL_ARRAY_CODEC(uavcan_primitive_array_Real16_1_0, 16)
