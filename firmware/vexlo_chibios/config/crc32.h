// The parameter store's CRC-32: reflected polynomial 0xEDB88320, bit by bit, initial value 0 and no
// final XOR (both differ from the common CRC-32). "123456789" gives 0x2DFD2D88.
// Cost: eight shift steps per byte, no table. Pure function, callable from any context.
#pragma once

#include <cstdint>

namespace os::config {

// Continues the CRC `crc` over `len` bytes; len must not be negative (assertion).
uint32_t crc32Update(uint32_t crc, const void* data, int len);
inline uint32_t crc32(const void* data, int len) { return crc32Update(0, data, len); }

}  // namespace os::config
