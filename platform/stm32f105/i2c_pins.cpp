// Open-drain GPIO pins of the software I2C bus: a set bit releases the line, a cleared one pulls it
// low; reads see the line itself. Single writes to BSRR/BRR, so no read-modify-write can race.
#include "platform/i2c_pins.h"

#include <utility>

#include "board_pins.h"
#include "platform_hal/registers.h"

namespace {

reg::Gpio& port_of(unsigned port) {
  switch (port) {
    case GPIO_PORT_A:
      return reg::gpioa();
    case GPIO_PORT_B:
      return reg::gpiob();
    default:
      return reg::gpioc();
  }
}

}  // namespace

void gpio_pin_set(unsigned port, unsigned pin) { port_of(port).bsrr = 1U << pin; }
void gpio_pin_clear(unsigned port, unsigned pin) { port_of(port).brr = 1U << pin; }
bool gpio_pin_read(unsigned port, unsigned pin) { return ((port_of(port).idr >> pin) & 1U) != 0; }

// Both lines released before they become outputs, so the bus sees no edge.
void i2c_pins_init() {
  for (const auto& [port, pin] : {std::pair{I2C_SCL_PORT, I2C_SCL_PIN}, std::pair{I2C_SDA_PORT, I2C_SDA_PIN}}) {
    gpio_pin_set(port, pin);
    reg::gpio_configure(port_of(port), pin, reg::PIN_OPEN_DRAIN_2MHZ);
  }
}
