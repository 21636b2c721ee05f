// Kernel services for the board's own drivers (the serial queues) and the kernel's exception levels.
#pragma once

#include "kernel_wait.h"
#include "platform/kernel.h"

// Interrupt priorities of the kernel's own exceptions (NVIC levels 0..15).
constexpr unsigned SYSTICK_PRIORITY = 8;
constexpr unsigned PENDSV_PRIORITY = 15;
