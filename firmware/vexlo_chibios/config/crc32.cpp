/*
 * Folds bytes into a running CRC, so feeding several pieces in turn gives the same result as
 * feeding them joined together.
 */
#include "vexlo_chibios/config/crc32.h"

#include "vexlo_chibios/sys/sys.h"

namespace os::config {

uint32_t crc32Update(uint32_t crc, const void* data, int len) {
  OS_ASSERT(len >= 0);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int i = 0; i < len; i++) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ ((crc & 1U) != 0 ? 0xEDB88320U : 0U);
  }
  return crc;
}

}  // namespace os::config
