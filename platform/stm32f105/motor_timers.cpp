// TIM4 and TIM6, the motor timer's counters, on the 72 MHz timer clock of APB1 (36 MHz bus, timer
// clock doubled). TIM4's channel 1 stays in frozen output-compare mode: only its match flag is used.
#include "platform/motor_timers.h"

#include "clock.h"
#include "platform_hal/registers.h"

namespace {

void start(reg::Timer& t, uint16_t prescaler_minus_one, uint32_t dier) {
  t.cr1 = reg::TIM_CR1_URS;
  t.arr = 0xFFFF;
  t.psc = prescaler_minus_one;
  t.sr = 0;
  t.egr = reg::TIM_EGR_UG;  // loads the prescaler; URS keeps the flag clear
  t.sr = 0;
  t.dier = dier;
  t.cr1 = reg::TIM_CR1_URS | reg::TIM_CR1_CEN;
}

}  // namespace

uint32_t motor_timers_clock_hz() { return TIMER_CLOCK_HZ; }

void motor_timers_enable_and_reset() {
  constexpr uint32_t BITS = reg::APB1ENR_TIM4EN | reg::APB1ENR_TIM6EN;
  reg::rcc().apb1enr |= BITS;
  reg::pulse_reset(reg::rcc().apb1rstr, BITS);
}

void tim4_start(uint16_t prescaler_minus_one) { start(reg::tim4(), prescaler_minus_one, 0); }
void tim6_start(uint16_t prescaler_minus_one) { start(reg::tim6(), prescaler_minus_one, reg::TIM_DIER_UIE); }
