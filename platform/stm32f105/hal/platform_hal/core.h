// The global interrupt mask, inline: on the Cortex-M3 each access is a single instruction, and the
// motor interrupts take and release it several times per sample. A rig that builds the board's
// accessors for another processor provides these four out of line.
#pragma once

#include <cstdint>

#if defined(__arm__)
#include "platform_hal/cortex.h"

[[gnu::always_inline]] inline uint32_t __get_PRIMASK() { return cortex::get_primask(); }
[[gnu::always_inline]] inline void __disable_irq() { cortex::disable_irq(); }
[[gnu::always_inline]] inline void __enable_irq() { cortex::enable_irq(); }
[[gnu::always_inline]] inline void __set_PRIMASK(uint32_t value) { cortex::set_primask(value); }
#endif
