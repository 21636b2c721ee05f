// Kernel internals shared with the simulated peripherals (serial driver, CAN) and the host program.
#pragma once

#include "kernel_wait.h"
#include "platform/kernel.h"

// Switches to a ready thread of higher priority, if any and if the masks allow.
void kernel_preemption_point();

// Host side: the firmware entry runs as the main thread; the calling host context becomes the idle
// thread and runs the simulation until it ends.
[[noreturn]] void kernel_run(int (*firmware_main)());
const char* kernel_current_thread_name();
// Counts context switches (for the stall detector and benchmarks).
uint64_t kernel_switch_count();
