// Board identity: the chip's unique ID and the device signature written once at production into a
// flash area outside the boot-loader and the application, so that it survives firmware updates.
// All functions may be called from any thread, not from interrupt handlers (writing masks
// interrupts while it programs, about 3.5 ms).
#pragma once

#include <array>
#include <cstdint>

namespace board {

using UniqueID = std::array<uint8_t, 12>;
using DeviceSignature = std::array<uint8_t, 128>;

// The signature area: the 256 bytes below the application's start; the signature is its first
// 128 bytes.
constexpr uint32_t DeviceSignatureStorageAddress = 0x0800EF00U;
constexpr unsigned DeviceSignatureStorageSize = 256;

// The three ID words in address order, each in memory (little-endian) byte order.
UniqueID read_unique_id();
// Always copies the area's 128 bytes; true when they hold a signature, that is when any byte is
// neither 0x00 nor 0xFF.
bool try_read_device_signature(DeviceSignature& out_sign);
// Stores the signature into a blank area: true when the flash holds exactly these bytes afterwards.
// False, changing nothing, when a signature is there already or the area is not blank; never halts.
bool try_write_device_signature(const DeviceSignature& sign);

}  // namespace board
