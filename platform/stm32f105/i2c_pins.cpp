// Open-drain GPIO lines through the port's set/reset and input registers. Configuring the pins as
// open-drain outputs is the board's GPIO set-up.
#include "platform/i2c_pins.h"

#include "registers.h"

namespace {

reg::Gpio& port_of(unsigned port) {
  switch (port) {
    case GPIO_PORT_A:
      return reg::at<reg::Gpio, 0x40010800U>();
    case GPIO_PORT_B:
      return reg::gpiob();
    default:
      return reg::gpioc();
  }
}

}  // namespace

void gpio_pin_set(unsigned port, unsigned pin) { port_of(port).bsrr = 1U << pin; }
void gpio_pin_clear(unsigned port, unsigned pin) { port_of(port).brr = 1U << pin; }
bool gpio_pin_read(unsigned port, unsigned pin) { return (port_of(port).idr & (1U << pin)) != 0; }
