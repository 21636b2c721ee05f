// The board's status input: PA6, an input with pull-down.
#include "platform/status_input.h"

#include "registers.h"

namespace {
constexpr unsigned STATUS_PIN = 6;
reg::Gpio& gpioa() { return reg::at<reg::Gpio, 0x40010800U>(); }
bool g_configured = false;
}  // namespace

bool status_input_is_high() {
  if (!g_configured) {
    reg::rcc().apb2enr |= reg::APB2ENR_IOPAEN;
    gpioa().odr &= ~(1U << STATUS_PIN);  // pull-down
    reg::gpio_configure(gpioa(), STATUS_PIN, reg::PIN_INPUT_PULL);
    g_configured = true;
  }
  return (gpioa().idr & (1U << STATUS_PIN)) != 0;
}
