/*
 * Divides the motor timer's 100 ns ticks by ten, rounding down: 25 ticks give 2 microseconds.
 */
#include "node/time.h"

#include "motor/realtime/timer.h"

CanardMicrosecond get_monotonic_microseconds() { return motor_timer_hnsec() / 10U; }
