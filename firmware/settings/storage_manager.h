// Writing parameters from register values (used by the plug-and-play allocation). The values go to
// the store's working set only; they reach flash with the next save. Node thread only.
#pragma once

#include "board/board.h"
#include "uavcan/register/Value_1_0.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"

namespace config::registers {

constexpr uint32_t ConfigStorageAddress = board::ConfigStorageAddress;
constexpr unsigned ConfigStorageSize = board::ConfigStorageSize;

class StorageManager {
 public:
  StorageManager() : backend_(ConfigStorageAddress, ConfigStorageSize) {}
  // Takes the first element of a bit, integer64 or real64 array into the parameter `name`; true when
  // the store accepted it. False for a null value, another kind or an empty array.
  bool registerWrite(const char* name, const uavcan_register_Value_1_0* value);

 private:
  os::stm32::ConfigStorageBackend backend_;  // the parameter region; registerWrite goes through the store
};

// The single storage manager, made on first use.
StorageManager& getInstance();

}  // namespace config::registers
