// The scheduling logic both kernels share: the ready list, timed waits, wakeups, mutexes with
// priority inheritance, event flags and wait queues. Each port keeps what differs: how a context is
// created and switched, the tick source, the lock sections, the halt and the start-up. It supplies
// them to this core in its own kernel_hooks.h (namespace port, all resolved at compile or link
// time): the per-thread ThreadContext, MAX_THREADS, lock()/unlock(), assert_thread_context(what),
// ticks(), timeouts_changed(), thread_init(), switch_s(), preempt_s(), in_isr() and is_locked().
#pragma once

#include <cstdint>

#include "kernel_hooks.h"
#include "kernel_wait.h"
#include "platform/kernel.h"

enum class ThreadState : uint8_t {
  ready,
  current,
  sleeping,
  waiting_mutex,
  waiting_event,
  waiting_queue,
  final
};

struct Thread {
  port::ThreadContext ctx;  // owned by the port
  const char* name = nullptr;
  tprio_t prio = 0;      // effective priority, raised by the mutexes held
  tprio_t realprio = 0;  // priority set by the thread itself
  ThreadState state = ThreadState::ready;
  Thread* qnext = nullptr;  // ready list or wait queue link
  Mutex* mtxlist = nullptr;
  Mutex* wtmtx = nullptr;
  WaitQueue* wtqueue = nullptr;
  eventmask_t epending = 0;
  eventmask_t ewmask = 0;
  msg_t rdymsg = MSG_OK;
  uint64_t wake_tick = 0;  // absolute tick (port::ticks()) of a timed wait
  bool timed = false;
  Thread* tnext = nullptr;  // timeout list link
};

namespace kernel {

extern Thread* g_current;  // the running thread; null until the port has set up its first thread
extern Thread* g_ready;    // ready threads, highest priority first

// Takes the next entry of the thread table; halts with "chThdCreateStatic" when it is full.
Thread* thread_new(const char* name, tprio_t prio);
// Ready list: a thread goes behind others of its priority, or ahead of them when it was preempted.
void ready_insert(Thread* tp, bool ahead);
// Removes and returns the first ready thread; the list must not be empty (the idle thread).
Thread* ready_pop();
// True when a ready thread outranks the running one.
inline bool preemption_due() { return g_current != nullptr && g_ready != nullptr && g_ready->prio > g_current->prio; }
// Locked: hands the processor to a ready thread that outranks the running one (now or at the unlock,
// as the port switches).
inline void reschedule_s() {
  if (preemption_due()) port::preempt_s();
}
// Locked: the running thread stops running in the given state; returns when it runs again.
void sleep_s(ThreadState state);
// Locked: wakes every thread whose timed wait ends at or before now_ticks with MSG_TIMEOUT.
void expire_timeouts_i(uint64_t now_ticks);
// The earliest end of a timed wait, if any.
bool next_timeout(uint64_t* wake_tick);

}  // namespace kernel
