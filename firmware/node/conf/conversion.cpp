/*
 * Turns register values into the floats of the parameter store and back. On the way in, the
 * value's tag picks the array, its first element is rounded to a float, and checked() compares the
 * kind with the wanted parameter type. The extract() overloads do the same for single arrays, but
 * report an empty one instead of reading 0. On the way out, a table maps register names to
 * functions that fill in a value.
 */
#include "node/conf/conversion.h"

namespace conversion {

namespace {

// An absent type matches everything. On a mismatch the value is dropped and 0 returned, so a
// caller must look at the status first.
ConversionResponse checked(ConfigDataType required, std::optional<ConfigDataType> type, float value) {
  if (type.has_value() && *type != required) return {ConversionStatus::WRONG_TYPE, 0.0F};
  return {ConversionStatus::SUCCESS, value};
}

// The first element of a numeric array, rounded to single precision.
template <typename Array>
float first(const Array& array) {
  // A float holds every integer exactly only up to 2^24: 16777217 comes out as 16777216.
  return static_cast<float>(array.value.elements[0]);
}

template <typename Array>
std::optional<float> first_if_any(const Array& array) {
  if (array.value.count == 0) return std::nullopt;
  return first(array);
}

}  // namespace

ConversionResponse extract_any_number(const uavcan_register_Value_1_0& v, std::optional<ConfigDataType> type) {
  // Only the first element counts, whatever the count says: the request was decoded into a cleared
  // record, so an empty array reads 0.
  switch (v._tag_) {
    case uavcan_register_Value_1_0_integer16_TAG_:
      return checked(CONFIG_TYPE_INT, type, first(v.integer16));
    case uavcan_register_Value_1_0_integer32_TAG_:
      return checked(CONFIG_TYPE_INT, type, first(v.integer32));
    case uavcan_register_Value_1_0_integer64_TAG_:
      return checked(CONFIG_TYPE_INT, type, first(v.integer64));
    case uavcan_register_Value_1_0_natural16_TAG_:
      return checked(CONFIG_TYPE_INT, type, first(v.natural16));
    case uavcan_register_Value_1_0_natural32_TAG_:
      return checked(CONFIG_TYPE_INT, type, first(v.natural32));
    case uavcan_register_Value_1_0_natural64_TAG_:
      return checked(CONFIG_TYPE_INT, type, first(v.natural64));
    case uavcan_register_Value_1_0_real16_TAG_:
      return checked(CONFIG_TYPE_FLOAT, type, first(v.real16));
    case uavcan_register_Value_1_0_real32_TAG_:
      return checked(CONFIG_TYPE_FLOAT, type, first(v.real32));
    case uavcan_register_Value_1_0_real64_TAG_:
      return checked(CONFIG_TYPE_FLOAT, type, first(v.real64));
    case uavcan_register_Value_1_0_bit_TAG_:
      // The whole first byte: one set bit is 1, more set bits make a value the store refuses.
      return checked(CONFIG_TYPE_BOOL, type, static_cast<float>(v.bit.value.bitpacked[0]));
    default:
      return {ConversionStatus::NOT_SUPPORTED, 0.0F};
  }
}

// Looks at bit 0 alone, unlike extract_any_number, which takes the whole byte: a first byte of 5
// gives 1 here and 5 there, a byte of 2 gives 0 here and 2 there.
std::optional<float> extract(const uavcan_primitive_array_Bit_1_0& array) {
  if (array.value.count == 0) return std::nullopt;
  return uavcan_primitive_array_Bit_1_0_get_bit_(&array, 0) ? 1.0F : 0.0F;
}

std::optional<float> extract(const uavcan_primitive_array_Integer64_1_0& array) { return first_if_any(array); }

std::optional<float> extract(const uavcan_primitive_array_Real64_1_0& array) { return first_if_any(array); }

}  // namespace conversion

namespace node::conf::wrapper {

namespace {

ConverterReturnType node_id_converter(float parameter_value, uavcan_register_Value_1_0& out) {
  out._tag_ = uavcan_register_Value_1_0_natural16_TAG_;
  // The fraction is cut off, so 42.9 gives 42; a value of -1 or below has no defined conversion to
  // unsigned.
  out.natural16.value.elements[0] = static_cast<uint16_t>(static_cast<unsigned>(parameter_value));
  out.natural16.value.count = 1;
  return {out, true, true};
}

struct NamedConverter {
  std::string_view name;
  Converter converter;
};

constexpr NamedConverter converters[] = {
    {"uavcan.node.id", node_id_converter},
};

}  // namespace

std::optional<Converter> find_converter(std::string_view register_name) {
  for (const NamedConverter& c : converters) {
    if (c.name == register_name) return c.converter;
  }
  return std::nullopt;
}

}  // namespace node::conf::wrapper
