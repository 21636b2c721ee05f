// The parameter store's image in a region of on-chip flash (the board uses the last kilobyte).
// Reads copy from the flash; writes program through FlashWriter and read back; erase erases every
// page of the region that holds a used byte. Not thread-safe by itself: the store serialises it.
#pragma once

#include <cstdint>

#include "vexlo_chibios/config/config.h"

namespace os::stm32 {

class ConfigStorageBackend : public os::config::IStorageBackend {
 public:
  ConfigStorageBackend(uint32_t address, unsigned size) : address_(address), size_(size) {}
  // 0. A null buffer or a range past the region halts.
  int read(unsigned offset, void* data, unsigned len) override;
  // 0 when the flash holds the bytes afterwards, else -5 (also over bytes that are not erased).
  // The buffer and the offset must be even; a null buffer or a range past the region halts.
  int write(unsigned offset, const void* data, unsigned len) override;
  // 0 when the whole region reads erased afterwards, else -5. Logs each page it erases.
  int erase() override;

 private:
  void checkRange(unsigned offset, const void* data, unsigned len) const;

  const uint32_t address_;
  const unsigned size_;
};

}  // namespace os::stm32
