// TIM4 and TIM6, the two free-running 16-bit up-counters of the motor timer, clocked from the timer
// clock of the low-speed peripheral bus. TIM6 counts time (its update interrupt marks each
// overflow); TIM4 produces deadlines with its compare channel 1. Register access only: nothing
// here locks, every function is constant time and safe in any context.
#pragma once

#include <cstdint>

// Input clock of both counters before the prescaler, in Hz (72 MHz on this board).
uint32_t motor_timers_clock_hz();

// Enables the clocks of TIM4 and TIM6 and pulses their resets. Call with interrupts disabled.
void motor_timers_enable_and_reset();

// Auto-reload 0xFFFF, prescaler register = prescaler_minus_one, update events only from an overflow
// (URS), flags cleared, a software update (UG) that loads the prescaler, counter started (CEN).
// tim6_start also enables the update interrupt (DIER.UIE).
void tim4_start(uint16_t prescaler_minus_one);
void tim6_start(uint16_t prescaler_minus_one);

// TIM6: counter (CNT) and the overflow flag (SR.UIF), set by hardware at every wrap to zero.
uint16_t tim6_counter();
bool tim6_update_flag();
void tim6_clear_update_flag();

// TIM4: counter and compare channel 1. The match flag (SR.CC1IF) is set whenever the counter
// reaches the compare value (CCR1), whether or not the interrupt (DIER.CC1IE) is enabled; the
// interrupt line is raised while both are set. tim4_force_compare1 sets the flag by software
// (EGR.CC1G).
uint16_t tim4_counter();
uint16_t tim4_compare1();
void tim4_set_compare1(uint16_t value);
bool tim4_compare1_flag();
void tim4_clear_compare1_flag();
bool tim4_compare1_irq_enabled();
void tim4_enable_compare1_irq(bool enable);
void tim4_force_compare1();

// The backend may define functions above inline (the board does for those on interrupt paths).
#include "platform_hal/motor_timers.h"
