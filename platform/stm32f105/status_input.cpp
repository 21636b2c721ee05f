// The board's status input: PA6, an input with pull-down, set up at halInit so that reading it is a
// single register read from any context.
#include "platform/status_input.h"

#include "board_pins.h"
#include "platform_hal/registers.h"

namespace {
constexpr unsigned STATUS_PIN = 6;
}  // namespace

void status_input_init() {
  reg::gpioa().brr = 1U << STATUS_PIN;  // pull-down
  reg::gpio_configure(reg::gpioa(), STATUS_PIN, reg::PIN_INPUT_PULL);
}

bool status_input_is_high() { return (reg::gpioa().idr & (1U << STATUS_PIN)) != 0; }
