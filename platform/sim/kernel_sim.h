// Kernel internals shared with the simulated peripherals (serial driver, CAN) and the host program.
#pragma once

#include "platform/kernel.h"

// A queue of threads waiting for a resource; woken in priority order.
struct WaitQueue {
  Thread* head = nullptr;
};

// Called with the kernel locked from a thread: waits until woken or until the timeout; returns the
// wake message or MSG_TIMEOUT. TIME_IMMEDIATE returns MSG_TIMEOUT at once.
msg_t kernel_wait_s(WaitQueue* q, systime_t timeout);
// Wakes the first waiter with a message (no switch here; the next preemption point decides).
bool kernel_wake_one_i(WaitQueue* q, msg_t msg);
// Switches to a ready thread of higher priority, if any and if the masks allow.
void kernel_preemption_point();

// Host side: the firmware entry runs as the main thread; the calling host context becomes the idle
// thread and runs the simulation until it ends.
[[noreturn]] void kernel_run(int (*firmware_main)());
const char* kernel_current_thread_name();
// Counts context switches (for the stall detector and benchmarks).
uint64_t kernel_switch_count();
