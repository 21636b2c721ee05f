// The boot-loader's shared record: the linker script's .shared region at the top of RAM.
#include "platform/shared_ram.h"

extern "C" uint8_t AppSharedStruct[];

uint8_t* shared_ram() { return AppSharedStruct; }
