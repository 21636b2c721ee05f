// Flash storage of the parameter store.
#pragma once

#include <cstdint>

namespace os::stm32 {

class ConfigStorageBackend {
 public:
  ConfigStorageBackend(uint32_t address, unsigned size) : address_(address), size_(size) {}
  uint32_t address() const { return address_; }
  unsigned size() const { return size_; }

 private:
  uint32_t address_;
  unsigned size_;
};

}  // namespace os::stm32
