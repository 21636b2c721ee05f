// The RAM region shared with the boot-loader: 272 bytes from 0x2000FEF0 to the end of RAM, outside
// everything the start-up code initialises, so it keeps its contents across a software reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image_layout.h"

constexpr size_t SHARED_RAM_SIZE = RAM_END - SHARED_RAM_ADDRESS;

// The region's first byte.
uint8_t* shared_ram();
