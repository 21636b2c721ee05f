#include "node/conf/conversion.h"

namespace conversion {

namespace {

ConversionResponse checked(ConfigDataType required, std::optional<ConfigDataType> type, float value) {
  if (type.has_value() && *type != required) return {ConversionStatus::WRONG_TYPE, 0.0F};
  return {ConversionStatus::SUCCESS, value};
}

}  // namespace

ConversionResponse extract_any_number(const uavcan_register_Value_1_0& v, std::optional<ConfigDataType> type) {
  // Only the first element counts, whatever the count says: the request was decoded into a cleared
  // record, so an empty array reads 0.
  switch (v._tag_) {
    case uavcan_register_Value_1_0_integer16_TAG_:
      return checked(CONFIG_TYPE_INT, type, static_cast<float>(v.integer16.value.elements[0]));
    case uavcan_register_Value_1_0_integer32_TAG_:
      return checked(CONFIG_TYPE_INT, type, static_cast<float>(v.integer32.value.elements[0]));
    case uavcan_register_Value_1_0_integer64_TAG_:
      return checked(CONFIG_TYPE_INT, type, static_cast<float>(v.integer64.value.elements[0]));
    case uavcan_register_Value_1_0_natural16_TAG_:
      return checked(CONFIG_TYPE_INT, type, static_cast<float>(v.natural16.value.elements[0]));
    case uavcan_register_Value_1_0_natural32_TAG_:
      return checked(CONFIG_TYPE_INT, type, static_cast<float>(v.natural32.value.elements[0]));
    case uavcan_register_Value_1_0_natural64_TAG_:
      return checked(CONFIG_TYPE_INT, type, static_cast<float>(v.natural64.value.elements[0]));
    case uavcan_register_Value_1_0_real16_TAG_:
      return checked(CONFIG_TYPE_FLOAT, type, v.real16.value.elements[0]);
    case uavcan_register_Value_1_0_real32_TAG_:
      return checked(CONFIG_TYPE_FLOAT, type, v.real32.value.elements[0]);
    case uavcan_register_Value_1_0_real64_TAG_:
      return checked(CONFIG_TYPE_FLOAT, type, static_cast<float>(v.real64.value.elements[0]));
    case uavcan_register_Value_1_0_bit_TAG_:
      // The whole first byte: one set bit is 1, more set bits make a value the store refuses.
      return checked(CONFIG_TYPE_BOOL, type, static_cast<float>(v.bit.value.bitpacked[0]));
    default:
      return {ConversionStatus::NOT_SUPPORTED, 0.0F};
  }
}

std::optional<float> extract(const uavcan_primitive_array_Bit_1_0& array) {
  if (array.value.count == 0) return std::nullopt;
  return uavcan_primitive_array_Bit_1_0_get_bit_(&array, 0) ? 1.0F : 0.0F;
}

std::optional<float> extract(const uavcan_primitive_array_Integer64_1_0& array) {
  if (array.value.count == 0) return std::nullopt;
  return static_cast<float>(array.value.elements[0]);
}

std::optional<float> extract(const uavcan_primitive_array_Real64_1_0& array) {
  if (array.value.count == 0) return std::nullopt;
  return static_cast<float>(array.value.elements[0]);
}

}  // namespace conversion

namespace node::conf::wrapper {

namespace {

ConverterReturnType node_id_converter(float parameter_value, uavcan_register_Value_1_0& out) {
  out._tag_ = uavcan_register_Value_1_0_natural16_TAG_;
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
