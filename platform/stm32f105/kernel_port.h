// Kernel services for the board's own drivers (the serial queues) and the kernel's exception levels.
#pragma once

#include "platform/kernel.h"

// A queue of threads waiting for a resource; woken in priority order.
struct WaitQueue {
  Thread* head = nullptr;
};

// Called from a thread with the kernel locked: waits until woken or until the timeout, and returns
// the wake message or MSG_TIMEOUT. TIME_IMMEDIATE returns MSG_TIMEOUT at once. The lock is held
// again on return.
msg_t kernel_wait_s(WaitQueue* q, systime_t timeout);
// Makes the first waiter ready with the message (false when nobody waits); called with the kernel
// locked, from a thread or an interrupt. The switch, if the waiter outranks the running thread,
// happens at the unlock.
bool kernel_wake_one_i(WaitQueue* q, msg_t msg);

// Interrupt priorities of the kernel's own exceptions (NVIC levels 0..15).
constexpr unsigned SYSTICK_PRIORITY = 8;
constexpr unsigned PENDSV_PRIORITY = 15;
