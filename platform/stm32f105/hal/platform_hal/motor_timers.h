// TIM4 and TIM6 accessors of the motor interrupt paths, inline: each is one or two register
// accesses, and an out-of-line call would cost more than the access itself.
#pragma once

#include <cstdint>

#include "platform_hal/registers.h"

[[gnu::always_inline]] inline uint16_t tim6_counter() { return static_cast<uint16_t>(reg::tim6().cnt); }
[[gnu::always_inline]] inline bool tim6_update_flag() { return (reg::tim6().sr & reg::TIM_SR_UIF) != 0; }
[[gnu::always_inline]] inline void tim6_clear_update_flag() { reg::tim6().sr = ~reg::TIM_SR_UIF; }  // status bits clear on writing 0

[[gnu::always_inline]] inline uint16_t tim4_counter() { return static_cast<uint16_t>(reg::tim4().cnt); }
[[gnu::always_inline]] inline uint16_t tim4_compare1() { return static_cast<uint16_t>(reg::tim4().ccr[0]); }
[[gnu::always_inline]] inline void tim4_set_compare1(uint16_t value) { reg::tim4().ccr[0] = value; }
[[gnu::always_inline]] inline bool tim4_compare1_flag() { return (reg::tim4().sr & reg::TIM_SR_CC1IF) != 0; }
[[gnu::always_inline]] inline void tim4_clear_compare1_flag() { reg::tim4().sr = ~reg::TIM_SR_CC1IF; }
[[gnu::always_inline]] inline bool tim4_compare1_irq_enabled() { return (reg::tim4().dier & reg::TIM_DIER_CC1IE) != 0; }

[[gnu::always_inline]] inline void tim4_enable_compare1_irq(bool enable) {
  if (enable) {
    reg::tim4().dier |= reg::TIM_DIER_CC1IE;
  } else {
    reg::tim4().dier &= ~reg::TIM_DIER_CC1IE;
  }
}

[[gnu::always_inline]] inline void tim4_force_compare1() { reg::tim4().egr = reg::TIM_EGR_CC1G; }
