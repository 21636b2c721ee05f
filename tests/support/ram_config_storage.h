// A parameter store image in RAM, erased at construction: what test programs and benchmarks give
// os::config::init instead of the flash.
#pragma once

#include <cstdint>
#include <cstring>

#include "vexlo_chibios/config/config.h"

namespace test {

class RamConfigStorage : public os::config::IStorageBackend {
 public:
  RamConfigStorage() { std::memset(bytes_, 0xFF, sizeof bytes_); }
  int read(unsigned offset, void* data, unsigned len) override {
    if (offset + len > sizeof bytes_) return -22;
    std::memcpy(data, bytes_ + offset, len);
    return 0;
  }
  int write(unsigned offset, const void* data, unsigned len) override {
    if (offset + len > sizeof bytes_) return -22;
    std::memcpy(bytes_ + offset, data, len);
    return 0;
  }
  int erase() override {
    std::memset(bytes_, 0xFF, sizeof bytes_);
    return 0;
  }

 private:
  uint8_t bytes_[1024];
};

}  // namespace test
