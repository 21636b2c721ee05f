// Variable-length array fields (private to the codec sources): a length prefix, then the
// elements. The array struct has `elements` and `count`; capacity comes from the elements.
#pragma once

#include <iterator>
#include <type_traits>

#include "dsdl/codec.h"

namespace dsdl {

template <typename Array, typename PutElement>
void put_array(Writer& out, const Array& array, unsigned prefix_bits, PutElement put_element) {
  if (out.put_length(array.count, std::size(array.elements), prefix_bits)) {
    for (size_t i = 0; i < array.count; i++) {
      put_element(array.elements[i]);
    }
  }
}

template <typename Array, typename GetElement>
void get_array(Reader& in, Array& array, unsigned prefix_bits, GetElement get_element) {
  array.count = in.get_length(std::size(array.elements), prefix_bits);
  for (size_t i = 0; i < array.count; i++) {
    get_element(array.elements[i]);
  }
}

template <typename Array>
void put_byte_array(Writer& out, const Array& array, unsigned prefix_bits) {
  if (out.put_length(array.count, std::size(array.elements), prefix_bits)) {
    out.put_bytes(array.elements, array.count);
  }
}

template <typename Array>
void get_byte_array(Reader& in, Array& array, unsigned prefix_bits) {
  array.count = in.get_length(std::size(array.elements), prefix_bits);
  in.get_bytes(array.elements, array.count);
}

}  // namespace dsdl

// Defines all four codec functions of a type whose one field is a byte array.
#define DSDL_DEFINE_BYTE_ARRAY_FIELD(T, field, prefix_bits)                                               \
  void T##_write_(const T& obj, dsdl::Writer& out) { dsdl::put_byte_array(out, obj.field, prefix_bits); } \
  void T##_read_(T& obj, dsdl::Reader& in) { dsdl::get_byte_array(in, obj.field, prefix_bits); }          \
  DSDL_DEFINE_TOP_LEVEL(T)
