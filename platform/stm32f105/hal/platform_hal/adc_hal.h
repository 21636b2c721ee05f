// ADC1 accessors of the motor interrupt paths, inline (single register accesses).
#pragma once

#include "platform_hal/registers.h"

[[gnu::always_inline]] inline void adc1_enable_eoc_irq(bool enable) {
  if (enable) {
    reg::adc1().cr1 |= reg::ADC_CR1_EOCIE;
  } else {
    reg::adc1().cr1 &= ~reg::ADC_CR1_EOCIE;
  }
}

[[gnu::always_inline]] inline bool adc1_eoc_irq_enabled() { return (reg::adc1().cr1 & reg::ADC_CR1_EOCIE) != 0; }
[[gnu::always_inline]] inline void adc1_clear_status() { reg::adc1().sr = 0; }
