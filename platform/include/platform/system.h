// Reset and clock control, independent watchdog, debug freeze, revision straps: the small system
// peripherals the start-up code and the watchdog drive.
#pragma once

#include <cstdint>

// Reset-cause flags (RCC_CSR).
constexpr uint32_t RESET_FLAG_IWDG = 1U << 29;

bool system_lsi_is_on();
bool system_lsi_is_ready();
uint32_t system_reset_flags();
void system_clear_reset_flags();

// Independent watchdog: the reload key write and the debug freeze.
void iwdg_reload();
void iwdg_freeze_on_debug_halt();

// Alternate-function remaps the board wiring needs (USART1 on PB6/PB7, TIM1 partial, TIM3 full,
// JTAG off with serial-wire debug kept).
void system_apply_board_remaps();

// Levels of GPIO port C pins 0..15 (pin n is bit n).
uint16_t gpioc_read_inputs();
