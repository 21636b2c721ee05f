// What the board's kernel supplies to the shared scheduling core (platform/common/kernel_core.h).
// Every switch happens in PendSV: the core's switch hooks only request it. A thread that blocks
// inside a lock section drops the mask for that moment (the switch is taken there) and takes it
// again when it runs next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_hal/cortex.h"
#include "platform/kernel.h"
#include "platform_hal/registers.h"

namespace port {

constexpr int MAX_THREADS = 8;

struct ThreadContext {
  uint32_t* sp = nullptr;  // saved process stack pointer while not running
  const uint8_t* stack_limit = nullptr;
};

extern uint64_t g_ticks;  // SysTick periods since chSysInit

inline void lock() { cortex::set_basepri(cortex::KERNEL_BASEPRI); }
inline void unlock() { cortex::set_basepri(0); }
inline bool is_locked() { return cortex::get_basepri() != 0; }
inline bool in_isr() { return cortex::get_ipsr() != 0; }

// Kernel services that wait must come from a thread; interrupts may only use the _i forms.
inline void assert_thread_context(const char* what) {
  if (in_isr()) chSysHalt(what);
}

inline uint64_t ticks() { return g_ticks; }
inline void timeouts_changed() {}  // SysTick looks at the list on every tick

// Lays out a first frame on the working area that PendSV can switch to.
void thread_init(Thread* tp, void* wa, size_t size, tfunc_t fn, void* arg);

inline void request_switch() {
  reg::scb().icsr = reg::ICSR_PENDSVSET;
  cortex::dsb();
}

// The running thread has left the current state: the lock drops for the switch to be taken.
inline void switch_s() {
  if (cortex::get_primask() != 0) chSysHalt("SV#1");  // the switch could never be taken
  request_switch();
  unlock();
  cortex::isb();
  lock();
}

// PendSV puts the running thread back ahead of its equals when it is taken.
inline void preempt_s() { request_switch(); }

}  // namespace port
