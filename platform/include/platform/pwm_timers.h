// TIM1, the advanced timer that drives the three-phase bridge, and TIM2, which runs in lock-step
// with it and triggers the ADC with its compare channel 2. Both count up, edge-aligned, from the
// 72 MHz timer clock. Register access only: nothing here locks, every function is constant time;
// callers serialise access (motor interrupts, or PRIMASK).
//
// TIM1 channels 0..2 (CH1..CH3) drive phases 0..2: the high-side output follows the channel's
// reference signal, the complementary low-side output its inverse, each switched on only after the
// dead time. A channel whose outputs are disabled keeps both switches off. Compare values are
// preloaded (they take effect at the next update event, the start of a period); the compare mode
// and the output enables take effect at once.
#pragma once

#include <cstdint>

// Input clock of both timers, in Hz (72 MHz on this board).
uint32_t pwm_timers_clock_hz();

// Enables the clocks of TIM1 and TIM2 and pulses their resets. Call with interrupts disabled.
void pwm_timers_enable_and_reset();

// Both timers stopped with auto-reload = top (a period of top + 1 ticks). TIM1 CH1..CH3 in PWM mode
// 1 with compare preload and their outputs disabled; TIM2 CH2 in PWM mode 2 with compare preload
// and its output enabled.
void pwm_timers_configure(uint16_t top);

// Output compare modes (OCxM): frozen keeps the reference level; PWM mode 1 makes the reference high
// while the counter is below the compare value; PWM mode 2 is its inverse.
enum class PwmMode : uint8_t {
  frozen,
  pwm1,
  pwm2
};

void tim1_set_compare(unsigned channel, uint16_t value);  // CCRx, preloaded
uint16_t tim1_compare(unsigned channel);                  // the preload register as written
void tim1_set_mode(unsigned channel, PwmMode mode);
void tim1_enable_outputs(unsigned channel, bool enable);  // CCxE and CCxNE together
void tim1_generate_commutation();                         // EGR.COMG
// One commutation step in one pass: positive and negative are two different channels of 0..2, the
// third one floats. Leaves the channels as these calls in turn would: tim1_set_compare(positive,
// compare), tim1_set_compare(negative, compare), tim1_enable_outputs(floating, false),
// tim1_set_mode(floating, frozen), tim1_set_mode(positive, pwm1), tim1_set_mode(negative, pwm2),
// tim1_enable_outputs(positive and negative, true).
void tim1_set_step(unsigned positive, unsigned negative, uint16_t compare);
// Dead-time generator (BDTR.DTG, linear encoding up to 127 ticks) with the main outputs enabled and
// automatic output enable; no break input.
void tim1_set_dead_time(uint8_t ticks);

void tim2_set_compare2(uint16_t value);  // CCR2, preloaded; the ADC trigger point of each period
uint16_t tim2_compare2();

// A software update event on both timers: counters restart, preloaded values are loaded.
void pwm_timers_generate_update();

// Synchronous start. TIM1's trigger output (CR2.MMS) feeds TIM2's slave controller (SMCR.SMS, ITR0):
// with TIM1 set to emit its counter enable and TIM2 to start on the trigger, starting TIM1 starts
// both in the same clock; with TIM1 emitting its reset and TIM2 resetting on it, every update of
// TIM1 restarts TIM2 as well.
enum class Tim1TriggerOutput : uint8_t {
  reset,
  enable
};
enum class Tim2SlaveMode : uint8_t {
  reset,
  trigger
};
void tim1_set_trigger_output(Tim1TriggerOutput mode);
void tim2_set_slave_mode(Tim2SlaveMode mode);
void tim1_start();  // CR1.CEN
bool tim1_running();
bool tim2_running();

// The channel of 0..2 that floats when these two different ones are driven.
constexpr unsigned tim1_floating_channel(unsigned positive, unsigned negative) { return 0 + 1 + 2 - positive - negative; }

// The backend may define functions above inline (the board does for those on interrupt paths).
#include "platform_hal/pwm_timers.h"
