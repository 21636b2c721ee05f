// The motor timer: the motor subsystem's monotonic clock in hnsec (100 ns) and its single one-shot
// deadline. The clock is TIM6 (4 MHz, 250 ns per tick) extended to 64 bits by its overflow
// interrupt; the deadline is TIM4's compare channel, re-armed across counter wraps for long delays.
// Both interrupts run at NVIC priority 0 and never call the kernel.
#pragma once

#include <cstdint>

constexpr uint64_t HNSEC_PER_USEC = 10;
constexpr uint64_t HNSEC_PER_MSEC = 10000;
constexpr uint64_t HNSEC_PER_SEC = 10000000;
constexpr uint64_t HNSEC_PER_MINUTE = HNSEC_PER_SEC * 60;
constexpr uint64_t NSEC_PER_HNSEC = 100;

// Chooses the prescaler, starts both counters and enables their interrupts at priority 0. Once, from
// thread context, after the PWM set-up. Prints the resolution.
void motor_timer_init();

// hnsec since the counters started; monotonic (a decrease halts with "prev_output <= output").
// Correct across a counter overflow whose interrupt has not run yet (inside another priority-0
// interrupt). Threads and motor interrupts, with PRIMASK clear. A multiply and a shift, no division.
uint64_t motor_timer_hnsec();

// The same clock for the motor interrupts, where nothing else of priority 0 can run: it reads and
// updates the clock's state without masking interrupts, in a few dozen cycles. Motor interrupts only.
uint64_t motor_timer_hnsec_from_isr();

// Arms the deadline delay_hnsec from now, replacing any pending one. Delays of 20 hnsec or less
// (including negative ones) fire at once from the interrupt; a 10 hnsec overhead is taken off the
// others. Long delays run through whole counter wraps; a remainder below 6 ticks at the end fires
// up to 1.25 us early. Threads and motor interrupts, with PRIMASK clear.
void motor_timer_set_relative(int64_t delay_hnsec);

// The same from the motor interrupts, without masking them (nothing else of priority 0 runs).
void motor_timer_set_relative_from_isr(int64_t delay_hnsec);

// Arms the deadline at an absolute time; returns (timestamp - now) as measured before arming. A
// timestamp not in the future fires at once. Motor interrupts.
int64_t motor_timer_set_absolute(uint64_t timestamp_hnsec);

// Disarms the deadline and discards a pending match. Threads and motor interrupts.
void motor_timer_cancel();

// Busy-waits hnsecs less a 10 hnsec overhead; 10 or less returns after one clock read. Threads.
void motor_timer_hndelay(int hnsecs);

// Provided by the commutation control: runs in the deadline interrupt when the deadline expires,
// with the current time less 2 hnsec.
void motor_timer_callback(uint64_t timestamp_hnsec);
