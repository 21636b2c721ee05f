// TIM3 drives the status LED: channels 1..3 on PC6..PC8 (full remap), active low; channel 4 unused.
#include "platform/led_timer.h"

#include "platform/core.h"
#include "platform_hal/registers.h"

namespace {
constexpr unsigned FIRST_PIN = 6;
constexpr unsigned NUM_CHANNELS = 3;
// CC1E|CC1P, CC2E|CC2P, CC3E|CC3P: outputs on, inverted polarity.
constexpr uint32_t CCER_CHANNELS_1_TO_3_INVERTED = 0x0333U;
}  // namespace

void led_timer_init() {
  const uint32_t primask = __get_PRIMASK();
  // The clock, reset and pin configuration registers are shared and changed by read-modify-write;
  // an interrupt changing one midway would have its update overwritten.
  __disable_irq();
  reg::rcc().apb2enr |= reg::APB2ENR_IOPCEN;
  reg::rcc().apb1enr |= reg::APB1ENR_TIM3EN;
  reg::pulse_reset(reg::rcc().apb1rstr, reg::APB1ENR_TIM3EN);
  reg::Timer& t = reg::tim3();
  t.cr1 = 0;
  t.cr2 = 0;
  t.psc = 0;
  t.arr = 0xFFFF;
  for (unsigned i = 0; i < NUM_CHANNELS; i++) t.ccr[i] = 0;
  t.ccmr1 = reg::TIM_OC_PWM1_PRELOAD | (reg::TIM_OC_PWM1_PRELOAD << 8);
  t.ccmr2 = reg::TIM_OC_PWM1_PRELOAD;
  t.ccer = CCER_CHANNELS_1_TO_3_INVERTED;
  t.egr = reg::TIM_EGR_UG;
  t.cr1 = reg::TIM_CR1_ARPE | reg::TIM_CR1_CEN;
  // Pins come last: with compares of 0 the outputs already idle high, so the LED stays dark as
  // they switch over.
  for (unsigned i = 0; i < NUM_CHANNELS; i++) reg::gpio_configure(reg::gpioc(), FIRST_PIN + i, reg::PIN_AF_PUSH_PULL_2MHZ);
  // Interrupts stay masked if the caller had masked them.
  __set_PRIMASK(primask);
}

// Channels count from 1; 0 and anything above 3 are ignored. Preload holds a new value until the
// counter wraps, so 0x4000 gives a quarter on-time from the next period.
void led_timer_set_compare(unsigned channel, uint16_t value) {
  if (channel >= 1 && channel <= NUM_CHANNELS) reg::tim3().ccr[channel - 1] = value;
}
