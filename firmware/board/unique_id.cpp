/*
 * Reads the chip's ID and handles the device signature in flash. The write path first calls the
 * read path, whose answer is what makes the signature write-once.
 */
#include "board/unique_id.h"

#include <cstring>

#include "platform/flash.h"
#include "platform/uid.h"
#include "vexlo_chibios/platform/stm32/flash_writer.h"

namespace board {

UniqueID read_unique_id() {
  UniqueID id{};
  for (unsigned i = 0; i < UID_NUM_WORDS; i++) {
    const uint32_t word = uid_read_word(i);
    // The lowest byte goes first whatever the word holds: 0x44332211 is stored as 11 22 33 44.
    for (unsigned b = 0; b < 4; b++) id[i * 4 + b] = static_cast<uint8_t>(word >> (8 * b));
  }
  return id;
}

bool try_read_device_signature(DeviceSignature& out_sign) {
  std::memcpy(out_sign.data(), flash_memory(DeviceSignatureStorageAddress), out_sign.size());
  for (uint8_t b : out_sign) {
    if (b != 0x00U && b != 0xFFU) return true;
  }
  return false;
}

bool try_write_device_signature(const DeviceSignature& sign) {
  DeviceSignature existing{};
  // The bytes read are not used; only the verdict counts, and it comes before the flash is
  // touched.
  if (try_read_device_signature(existing)) return false;
  alignas(2) const DeviceSignature buffer = sign;  // the flash is programmed in half-words
  return os::stm32::FlashWriter::write(DeviceSignatureStorageAddress, buffer.data(), static_cast<unsigned>(buffer.size()));
}

}  // namespace board
