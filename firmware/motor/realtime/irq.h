// Critical sections of the motor's real-time code. The motor interrupts run at NVIC priority 0,
// above the kernel's mask, so kernel locks do not keep them out: data they share is protected by
// the processor's global interrupt mask (PRIMASK) instead. All functions are constant time and may
// be called from threads and from the motor interrupts; none calls the kernel.
#pragma once

#include <cstdint>

#include "platform/core.h"
#include "vexlo_chibios/sys/sys.h"

// Masks every interrupt. Sections do not nest: PRIMASK must be clear on entry
// (assertion "__get_PRIMASK() == 0").
[[gnu::always_inline]] inline void irq_primask_disable() {
  OS_ASSERT(__get_PRIMASK() == 0);
  __disable_irq();
}

[[gnu::always_inline]] inline void irq_primask_enable() { __enable_irq(); }

// For code that may run with interrupts already masked (the halt path): returns the previous mask
// (0 or 1) and masks; irq_primask_restore puts it back.
[[gnu::always_inline]] inline uint32_t irq_primask_save() {
  const uint32_t state = __get_PRIMASK();
  __disable_irq();
  return state;
}

[[gnu::always_inline]] inline void irq_primask_restore(uint32_t state) {
  OS_ASSERT(state == 1 || state == 0);
  __set_PRIMASK(state);
}

// Assertions on a hardware flag read through the peripheral layer, reported with the condition as
// the reference manual writes it (for example "TIMSTP->SR & TIM_SR_UIF"), so that a halt report
// reads the same on every build. The first reports like OS_ASSERT, the second like ASSERT_ALWAYS.
#define MOTOR_ASSERT_HW(cond, text) ((cond) ? (void)0 : __assert_func(__FILE__, __LINE__, __func__, text))
#define MOTOR_ASSERT_ALWAYS_HW(cond, text)                                  \
  do {                                                                      \
    if (!(cond)) ::os::panic(__FILE__ ":" OS_STRINGIZE(__LINE__) ":" text); \
  } while (0)
