// Clock tree of the board: the 8 MHz crystal (HSE) through PREDIV1 /1 and the PLL x9 gives a 72 MHz
// system clock; AHB 72 MHz, APB1 36 MHz (its timers run at 72 MHz), APB2 72 MHz, ADC 12 MHz. The
// low-speed internal oscillator, the independent watchdog's clock, is switched on as well.
#pragma once

#include <cstdint>

constexpr uint32_t HSE_HZ = 8000000;
constexpr uint32_t SYSCLK_HZ = HSE_HZ * 9;
constexpr uint32_t PCLK1_HZ = SYSCLK_HZ / 2;
constexpr uint32_t PCLK2_HZ = SYSCLK_HZ;
constexpr uint32_t TIMER_CLOCK_HZ = SYSCLK_HZ;  // TIM1..TIM8 alike, APB1 timers run at twice PCLK1
constexpr uint32_t ADC_CLOCK_HZ = PCLK2_HZ / 6;

// Puts every peripheral back into its reset state (the boot-loader may leave some running), then
// switches the system clock to the PLL. Waits for the crystal and the PLL without a time limit.
void clock_init();
