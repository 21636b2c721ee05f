// The board's memory layout as the boot-loader, the linker scripts, the start-up code, the post-link
// tool and the image checks must agree on it: where the application image lies in flash and where
// the boot-loader finds its descriptor, and how RAM is divided. The one place these numbers are
// written: the firmware and the start-up code use them from here, the board's CMake reads them for
// the linker scripts (as symbols of the same names) and the post-link step, the post-link tool and
// the image checks read this file too. Keep each a plain `constexpr uint32_t NAME = number;` line (the two identifying values of the
// descriptor: `uint64_t` and a string).
#pragma once

#include <cstdint>

// Flash: the boot-loader and the device signature below the image, the parameters' two erase pages
// above it up to the end of flash.
constexpr uint32_t IMAGE_ADDRESS = 0x0800F000U;         // the boot-loader starts the image's vector table here
constexpr uint32_t CONFIG_PAGES_ADDRESS = 0x0803F000U;  // where the image's room ends
constexpr uint32_t FLASH_END = 0x08040000U;

// Offsets in the image, which starts with the vector table.
constexpr uint32_t IMAGE_DESCRIPTOR_OFFSET = 0x160U;  // right after the vector table, which ends there
constexpr uint32_t IMAGE_DESCRIPTOR_SIZE = 64U;
constexpr uint32_t IMAGE_DESCRIPTOR_CRC_FIELD = 16U;   // image_crc, 8 bytes, from the descriptor's start
constexpr uint32_t IMAGE_DESCRIPTOR_SIZE_FIELD = 24U;  // image_size, 4 bytes, from the descriptor's start
// What the boot-loader recognises the descriptor by: its first 8 bytes (little-endian), then 8
// characters.
constexpr uint64_t IMAGE_DESCRIPTOR_MAGIC = 0x5E4415146FC0C4C7U;
constexpr char IMAGE_DESCRIPTOR_SIGNATURE[] = "APDesc00";

// RAM: the application's, then the record shared with the boot-loader up to the end of RAM.
constexpr uint32_t RAM_ADDRESS = 0x20000000U;
constexpr uint32_t SHARED_RAM_ADDRESS = 0x2000FEF0U;
constexpr uint32_t RAM_END = 0x20010000U;
