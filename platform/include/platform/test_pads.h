// Spare GPIO outputs on port C that the commutation interrupts toggle for oscilloscope timing.
// Writes are single register stores: callable from any context, including the motor interrupts.
#pragma once

constexpr unsigned GPIO_PIN_TEST_A = 11;
constexpr unsigned GPIO_PIN_TEST_ZC = 12;

void testpads_init();  // both pads as outputs, low; once, from thread context
void testpad_write(unsigned pin, bool level);
bool testpad_read(unsigned pin);  // the level last written

// The backend may define functions above inline (the board does for those on interrupt paths).
#include "platform_hal/test_pads.h"
