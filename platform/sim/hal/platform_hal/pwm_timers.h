// The simulator defines every function of platform/pwm_timers.h out of line: its peripherals are models
// that run on each access.
#pragma once
