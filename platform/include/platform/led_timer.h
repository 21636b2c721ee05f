// TIM3, the status LED's PWM timer: channels 1..3 (red, green, blue), active-low outputs,
// 65536-count period. A compare value of 65535 lights a component fully, 0 leaves it dark.
#pragma once

#include <cstdint>

// Clock and reset, auto-reload 0xFFFF, channels 1..3 in PWM mode 1 with inverted polarity, update
// event, counter enabled. Interrupts are disabled around it by the implementation.
void led_timer_init();
// Writes the compare value of channel 1, 2 or 3; safe with interrupts disabled.
void led_timer_set_compare(unsigned channel, uint16_t value);
