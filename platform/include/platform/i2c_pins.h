// GPIO pins driven as open-drain outputs: set releases the line (the bus pulls it high), clear
// drives it low, read gives the level on the line. The board's software I2C bus uses PB8 (clock)
// and PB9 (data), which the board's GPIO set-up configures as released open-drain outputs.
// Each call is one register access; callable from any context.
#pragma once

constexpr unsigned GPIO_PORT_A = 0;
constexpr unsigned GPIO_PORT_B = 1;
constexpr unsigned GPIO_PORT_C = 2;

constexpr unsigned I2C_SCL_PORT = GPIO_PORT_B;
constexpr unsigned I2C_SCL_PIN = 8;
constexpr unsigned I2C_SDA_PORT = GPIO_PORT_B;
constexpr unsigned I2C_SDA_PIN = 9;

void gpio_pin_set(unsigned port, unsigned pin);
void gpio_pin_clear(unsigned port, unsigned pin);
bool gpio_pin_read(unsigned port, unsigned pin);
