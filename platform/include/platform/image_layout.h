// Where the boot-loader finds the application descriptor in the application image, which starts
// with the vector table, and where the post-link tool fills it. The one place these numbers are
// written: the firmware and the start-up code use them from here, the board's CMake reads them for
// the linker script and the post-link step, the post-link tool and the image checks read this
// file too. Keep each a plain `constexpr uint32_t NAME = number;` line.
#pragma once

#include <cstdint>

constexpr uint32_t IMAGE_DESCRIPTOR_OFFSET = 0x160U;  // right after the vector table, which ends there
constexpr uint32_t IMAGE_DESCRIPTOR_SIZE = 64U;
constexpr uint32_t IMAGE_DESCRIPTOR_CRC_FIELD = 16U;   // image_crc, 8 bytes, from the descriptor's start
constexpr uint32_t IMAGE_DESCRIPTOR_SIZE_FIELD = 24U;  // image_size, 4 bytes, from the descriptor's start
