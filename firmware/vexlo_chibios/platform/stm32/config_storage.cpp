/*
 * Maps offsets within the image to flash addresses, checking the range before each read or write.
 */
#include "vexlo_chibios/platform/stm32/config_storage.h"

#include <cstring>

#include "platform/flash.h"
#include "vexlo_chibios/platform/stm32/flash_writer.h"
#include "vexlo_chibios/sys/sys.h"

namespace os::stm32 {

namespace {
constexpr int ERR_IO = -5;
}  // namespace

void ConfigStorageBackend::checkRange(unsigned offset, const void* data, unsigned len) const {
  OS_ASSERT(data != nullptr);
  // Subtracting avoids wrap-around: with size 1024, offset 8 and length 0xFFFFFFFF, the sum would
  // wrap to 7 and pass, but the length is compared with 1016.
  OS_ASSERT(offset <= size_ && len <= size_ - offset);
}

int ConfigStorageBackend::read(unsigned offset, void* data, unsigned len) {
  checkRange(offset, data, len);
  std::memcpy(data, flash_memory(address_ + offset), len);
  return 0;
}

int ConfigStorageBackend::write(unsigned offset, const void* data, unsigned len) {
  checkRange(offset, data, len);
  return FlashWriter::write(address_ + offset, data, len) ? 0 : ERR_IO;
}

int ConfigStorageBackend::erase() {
  const uint8_t* region = flash_memory(address_);
  for (unsigned i = 0; i < size_; i++) {
    if (region[i] == 0xFFU) continue;
    os::lowsyslog("Erasing page @ %x... ", static_cast<unsigned>(address_ + i));
    // Erasing the page clears its remaining bytes too, so the scan moves on to the next used page
    // without knowing the page size.
    FlashWriter::erasePage(address_ + i);
    if (region[i] != 0xFFU) {
      os::lowsyslog("Page erase FAILED\n");
      return ERR_IO;
    }
    os::lowsyslog("Page erase OK\n");
  }
  for (unsigned i = 0; i < size_; i++) {
    if (region[i] != 0xFFU) return ERR_IO;
  }
  return 0;
}

}  // namespace os::stm32
