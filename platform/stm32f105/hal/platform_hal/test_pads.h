// Test pad writes, inline: the commutation interrupts toggle them on every step.
#pragma once

#include "platform_hal/registers.h"

[[gnu::always_inline]] inline void testpad_write(unsigned pin, bool level) {
  reg::gpioc().bsrr = level ? (1U << pin) : (1U << (pin + 16U));
}
[[gnu::always_inline]] inline bool testpad_read(unsigned pin) { return ((reg::gpioc().odr >> pin) & 1U) != 0; }
