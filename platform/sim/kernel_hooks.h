// What the simulator's kernel supplies to the shared scheduling core (platform/common/kernel_core.h):
// threads on host stacks, switched at once by the core's calls; the lock is the simulated BASEPRI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/irq.h"
#include "platform/kernel.h"
#include "sim.h"

namespace port {

constexpr int MAX_THREADS = 12;

// A thread's host context: its saved stack pointer and stack, its entry, and the interrupt masks
// it runs with (each thread keeps its own PRIMASK/BASEPRI across a switch).
struct ThreadContext {
  void* sp = nullptr;
  uint8_t* stack = nullptr;  // the idle thread's (the host's own) is learnt when it is first left
  size_t stack_size = 0;
  tfunc_t fn = nullptr;  // null for the main thread, which runs the firmware's entry
  void* arg = nullptr;
  uint32_t saved_primask = 0;
  unsigned saved_basepri = 0;
};

inline void lock() { sim::set_basepri_level(KERNEL_MASK_PRIORITY); }
inline void unlock() { sim::set_basepri_level(0); }
inline bool is_locked() { return sim::basepri_level() != 0; }
inline bool in_isr() { return sim::in_isr(); }

// Kernel services that wait must come from a thread, never from an interrupt (as on the board).
inline void assert_thread_context(const char* what) {
  if (in_isr()) chSysHalt(what);
}

// Kernel ticks since the last reset of the processor.
uint64_t ticks();
// The earliest timed wait changed: the tick event follows it.
void timeouts_changed();
// Gives a new thread its host stack and a first frame; the working area is not used on the host.
void thread_init(Thread* tp, void* wa, size_t size, tfunc_t fn, void* arg);
// Switches to the first ready thread (the running one has left the current state).
void switch_s();
// Puts the running thread back ahead of its equals and switches to the thread that outranks it.
void preempt_s();

}  // namespace port
