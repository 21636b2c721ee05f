// The unique device ID registers.
#include "platform/uid.h"

uint32_t uid_read_word(unsigned index) { return reinterpret_cast<const volatile uint32_t*>(UID_BASE_ADDRESS)[index]; }
