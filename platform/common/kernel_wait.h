// Wait queues of the kernel, for the platform's own drivers (serial queues, CAN). Both ports.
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
// locked, from a thread or an interrupt. No switch happens here: the waiter, if it outranks the
// running thread, takes over at the next preemption point (the unlock, an interrupt's exit).
bool kernel_wake_one_i(WaitQueue* q, msg_t msg);
