// The simulator defines every function of platform/motor_timers.h out of line: its peripherals are models
// that run on each access.
#pragma once
