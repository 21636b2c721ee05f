/*
 * Writes a register value to the parameter store as a single float. registerWrite picks the number
 * by the value's tag and hands it to configSet.
 */
#include "settings/storage_manager.h"

#include <optional>

#include "node/conf/conversion.h"
#include "vexlo_chibios/config/config.h"

namespace config::registers {

namespace {
// The float result holds whole numbers exactly up to 16777216, far above a node ID.
std::optional<float> first_number(const uavcan_register_Value_1_0& value) {
  switch (value._tag_) {
    case uavcan_register_Value_1_0_bit_TAG_:
      return conversion::extract(value.bit);
    case uavcan_register_Value_1_0_integer64_TAG_:
      return conversion::extract(value.integer64);
    case uavcan_register_Value_1_0_real64_TAG_:
      return conversion::extract(value.real64);
    default:
      return std::nullopt;
  }
}
}  // namespace

bool StorageManager::registerWrite(const char* name, const uavcan_register_Value_1_0* value) {
  if (value == nullptr) return false;
  const std::optional<float> number = first_number(*value);
  // Without a number configSet is not called, so the parameter keeps its value; 0 from configSet
  // means success.
  return number.has_value() && configSet(name, *number) == 0;
}

StorageManager& getInstance() {
  static StorageManager manager;
  return manager;
}

}  // namespace config::registers
