// The factory-programmed unique device ID: three 32-bit words at 0x1FFFF7E8, 0x1FFFF7EC and
// 0x1FFFF7F0. Read-only, constant for the life of the chip; callable from any context.
#pragma once

#include <cstdint>

constexpr uint32_t UID_BASE_ADDRESS = 0x1FFFF7E8U;
constexpr unsigned UID_NUM_WORDS = 3;

// Word 0, 1 or 2 (in address order).
uint32_t uid_read_word(unsigned index);
