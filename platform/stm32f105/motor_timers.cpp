// TIM4 and TIM6, the motor timer's counters, on the 72 MHz timer clock of APB1 (36 MHz bus, timer
// clock doubled). TIM4's channel 1 stays in frozen output-compare mode: only its match flag is used.
#include "platform/motor_timers.h"

#include "clock.h"
#include "registers.h"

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

uint16_t tim6_counter() { return static_cast<uint16_t>(reg::tim6().cnt); }
bool tim6_update_flag() { return (reg::tim6().sr & reg::TIM_SR_UIF) != 0; }
void tim6_clear_update_flag() { reg::tim6().sr = ~reg::TIM_SR_UIF; }  // status bits clear on writing 0

uint16_t tim4_counter() { return static_cast<uint16_t>(reg::tim4().cnt); }
uint16_t tim4_compare1() { return static_cast<uint16_t>(reg::tim4().ccr[0]); }
void tim4_set_compare1(uint16_t value) { reg::tim4().ccr[0] = value; }
bool tim4_compare1_flag() { return (reg::tim4().sr & reg::TIM_SR_CC1IF) != 0; }
void tim4_clear_compare1_flag() { reg::tim4().sr = ~reg::TIM_SR_CC1IF; }
bool tim4_compare1_irq_enabled() { return (reg::tim4().dier & reg::TIM_DIER_CC1IE) != 0; }

void tim4_enable_compare1_irq(bool enable) {
  if (enable) {
    reg::tim4().dier |= reg::TIM_DIER_CC1IE;
  } else {
    reg::tim4().dier &= ~reg::TIM_DIER_CC1IE;
  }
}

void tim4_force_compare1() { reg::tim4().egr = reg::TIM_EGR_CC1G; }
