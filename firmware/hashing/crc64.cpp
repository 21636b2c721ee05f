/*
 * Shifts each byte in at the top of the 64-bit register, highest bit first. The raw state persists
 * between updates, so data may be fed in pieces.
 */
#include "hashing/crc64.h"

void CRC64::update(const void* bytes, size_t len) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < len; i++) {
    crc_ ^= static_cast<uint64_t>(p[i]) << InputShift;
    for (int bit = 0; bit < 8; bit++) crc_ = (crc_ & Mask) != 0 ? (crc_ << 1) ^ Poly : crc_ << 1;
  }
}

std::array<uint8_t, CRC64::Size> CRC64::getBytes() const {
  std::array<uint8_t, Size> out{};
  const uint64_t value = get();
  for (unsigned i = 0; i < Size; i++) out[i] = static_cast<uint8_t>(value >> (8 * (Size - 1 - i)));
  return out;
}
