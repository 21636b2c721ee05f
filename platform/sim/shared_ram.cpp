// The boot-loader's shared record lives in the part of RAM that the simulator keeps across a reset.
#include "platform/shared_ram.h"

#include "board_sim.h"

static_assert(SHARED_RAM_ADDRESS >= sim::RETAINED_RAM_ADDRESS &&
              SHARED_RAM_ADDRESS + SHARED_RAM_SIZE <= sim::RETAINED_RAM_ADDRESS + sim::RETAINED_RAM_SIZE);

uint8_t* shared_ram() { return sim::retained_ram() + (SHARED_RAM_ADDRESS - sim::RETAINED_RAM_ADDRESS); }
