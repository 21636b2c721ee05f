// Flash storage of the parameter store. Placeholder until the flash controller is reached: the
// region reads erased and cannot be written.
#pragma once

#include <cstdint>
#include <cstring>

#include "vexlo_chibios/config/config.h"

namespace os::stm32 {

class ConfigStorageBackend : public os::config::IStorageBackend {
 public:
  ConfigStorageBackend(uint32_t address, unsigned size) : address_(address), size_(size) {}
  int read(unsigned, void* data, unsigned len) override {
    std::memset(data, 0xFF, len);
    return 0;
  }
  int write(unsigned, const void*, unsigned) override { return -5; }
  int erase() override { return -5; }

 private:
  const uint32_t address_;
  const unsigned size_;
};

}  // namespace os::stm32
