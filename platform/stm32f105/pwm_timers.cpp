// TIM1 (the bridge) and TIM2 (the ADC trigger) on the 72 MHz timer clocks. With TIM1's partial
// remap the channels drive CH1..CH3 on PA8..PA10 (high sides) and CH1N..CH3N on PA7, PB0, PB1 (low
// sides). TIM2's ITR0 is TIM1's trigger output.
//
// A disabled channel drives both of its outputs to the inactive level (off-state selection OSSR and
// OSSI), with the main outputs on or off, so that no gate driver input is left floating.
#include "platform/pwm_timers.h"

#include "clock.h"
#include "platform_hal/registers.h"

namespace {

constexpr uint32_t MMS_RESET = 0;
constexpr uint32_t MMS_ENABLE = 1;
constexpr uint32_t OFF_STATE_DRIVEN = reg::TIM_BDTR_OSSR | reg::TIM_BDTR_OSSI;

struct Pin {
  reg::Gpio& (*port)();
  unsigned pin;
};
constexpr Pin BRIDGE_PINS[] = {{reg::gpioa, 8}, {reg::gpioa, 9}, {reg::gpioa, 10}, {reg::gpioa, 7}, {reg::gpiob, 0}, {reg::gpiob, 1}};

}  // namespace

uint32_t pwm_timers_clock_hz() { return TIMER_CLOCK_HZ; }

void pwm_timers_enable_and_reset() {
  reg::rcc().apb2enr |= reg::APB2ENR_TIM1EN;
  reg::rcc().apb1enr |= reg::APB1ENR_TIM2EN;
  reg::pulse_reset(reg::rcc().apb2rstr, reg::APB2ENR_TIM1EN);
  reg::pulse_reset(reg::rcc().apb1rstr, reg::APB1ENR_TIM2EN);
  for (const Pin& p : BRIDGE_PINS) reg::gpio_configure(p.port(), p.pin, reg::PIN_AF_PUSH_PULL_50MHZ);
}

void pwm_timers_configure(uint16_t top) {
  reg::Timer& t1 = reg::tim1();
  t1.cr1 = 0;
  t1.arr = top;
  t1.ccmr1 = reg::TIM_OC_PWM1_PRELOAD | (reg::TIM_OC_PWM1_PRELOAD << 8);
  t1.ccmr2 = reg::TIM_OC_PWM1_PRELOAD;
  t1.ccer = 0;
  t1.bdtr = OFF_STATE_DRIVEN;
  reg::Timer& t2 = reg::tim2();
  t2.cr1 = 0;
  t2.arr = top;
  t2.ccmr1 = reg::TIM_OC_PWM2_PRELOAD << 8;
  t2.ccer = reg::tim_ccer_ccxe(pwm_timers_detail::TIM2_CHANNEL_2);
}

void tim1_set_dead_time(uint8_t ticks) {
  reg::tim1().bdtr = (ticks & reg::TIM_BDTR_DTG_MASK) | reg::TIM_BDTR_MOE | reg::TIM_BDTR_AOE | OFF_STATE_DRIVEN;
}

void pwm_timers_generate_update() {
  reg::tim1().egr = reg::TIM_EGR_UG;
  reg::tim2().egr = reg::TIM_EGR_UG;
}

void tim1_set_trigger_output(Tim1TriggerOutput mode) {
  const uint32_t mms = mode == Tim1TriggerOutput::enable ? MMS_ENABLE : MMS_RESET;
  reg::tim1().cr2 = (reg::tim1().cr2 & ~reg::TIM_CR2_MMS_MASK) | (mms << reg::TIM_CR2_MMS_SHIFT);
}

void tim2_set_slave_mode(Tim2SlaveMode mode) {
  reg::tim2().smcr = reg::TIM_SMCR_TS_ITR0 | (mode == Tim2SlaveMode::trigger ? reg::TIM_SMCR_SMS_TRIGGER : reg::TIM_SMCR_SMS_RESET);
}

void tim1_start() { reg::tim1().cr1 |= reg::TIM_CR1_CEN; }
bool tim1_running() { return (reg::tim1().cr1 & reg::TIM_CR1_CEN) != 0; }
bool tim2_running() { return (reg::tim2().cr1 & reg::TIM_CR1_CEN) != 0; }
