// Conversions between register values (uavcan.register.Value.1.0) and parameter values (float).
// Pure functions, O(1), any context.
#pragma once

#include <optional>
#include <string_view>

#include "uavcan/register/Value_1_0.h"
#include "vexlo_chibios/config/config.h"

namespace conversion {

enum class ConversionStatus {
  NOT_SUPPORTED = 0,
  WRONG_TYPE = 1,
  SUCCESS = 2
};

struct ConversionResponse {
  ConversionStatus conversion_status;
  float value;
};

// The first element of a written value as the float of a parameter of the given type: integers for
// INT, reals for FLOAT, the first byte of a bit array for BOOL. Without a type every supported kind
// succeeds. Strings, unstructured, 8-bit arrays and the empty value are NOT_SUPPORTED.
ConversionResponse extract_any_number(const uavcan_register_Value_1_0& value, std::optional<ConfigDataType> type);

// First element as a float; empty for an array without elements. For bits: 0 or 1.
std::optional<float> extract(const uavcan_primitive_array_Bit_1_0& array);
std::optional<float> extract(const uavcan_primitive_array_Integer64_1_0& array);
std::optional<float> extract(const uavcan_primitive_array_Real64_1_0& array);

}  // namespace conversion

namespace node::conf::wrapper {

struct ConverterReturnType {
  uavcan_register_Value_1_0 value;
  bool _mutable;
  bool persistent;
};

// Fills the register value of a parameter whose register has its own representation.
using Converter = ConverterReturnType (*)(float parameter_value, uavcan_register_Value_1_0& out);

std::optional<Converter> find_converter(std::string_view register_name);

}  // namespace node::conf::wrapper
