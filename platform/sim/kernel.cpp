// The simulator's kernel: priority-scheduled threads on host stacks, switched only at kernel calls,
// interrupt exits and busy-waits, so that every run with the same inputs is the same. The scheduling
// itself is the shared core's (platform/common/kernel_core.cpp); this file holds the host contexts,
// the tickless timer, the lock sections, the halt and the start-up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel_core.h"
#include "kernel_sim.h"
#include "platform/core.h"
#include "platform/irq.h"
#include "sim.h"

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif
#ifdef SIM_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" void sim_context_switch(void** save_sp, void* load_sp);

using kernel::g_current;

namespace {

#ifdef SIM_ASAN
constexpr size_t HOST_STACK_SIZE = 1024 * 1024;
#else
constexpr size_t HOST_STACK_SIZE = 256 * 1024;
#endif

alignas(64) uint8_t g_stacks[port::MAX_THREADS][HOST_STACK_SIZE];
int g_stack_count = 0;

#ifdef SIM_ASAN
Thread* g_switch_from = nullptr;
#endif
sim::Event g_tick_event;
const char* g_panic = nullptr;
uint64_t g_switches = 0;
int (*g_firmware_main)() = nullptr;

constexpr int SYSTICK_LINE = IRQ_COUNT;
constexpr unsigned SYSTICK_PRIORITY = 8;

// The tick counter starts at zero at every reset of the processor, while virtual time runs on.
sim::ticks_t g_reset_time = 0;

void tick_event(void*) { sim::irq_pend(SYSTICK_LINE); }

void systick_handler() {
  kernel::expire_timeouts_i(port::ticks());
  port::timeouts_changed();
}

#ifdef SIM_ASAN
// Completes a fiber switch for the sanitizer and learns the bounds of the host's own stack (the idle
// thread's) the first time it is left.
void note_host_stack(void* fake) {
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fake, &bottom, &size);
  if (g_switch_from != nullptr && g_switch_from->ctx.stack == nullptr) {
    g_switch_from->ctx.stack = static_cast<uint8_t*>(const_cast<void*>(bottom));
    g_switch_from->ctx.stack_size = size;
  }
}
#endif

void switch_to(Thread* next) {
  Thread* prev = g_current;
  if (next == prev) {
    prev->state = ThreadState::current;
    return;
  }
  g_current = next;
  next->state = ThreadState::current;
  g_switches++;
  sim::save_masks(prev->ctx.saved_primask, prev->ctx.saved_basepri);
  sim::restore_masks(next->ctx.saved_primask, next->ctx.saved_basepri);
#ifdef SIM_ASAN
  void* fake = nullptr;
  g_switch_from = prev;
  __sanitizer_start_switch_fiber(prev->state == ThreadState::final ? nullptr : &fake, next->ctx.stack, next->ctx.stack_size);
  sim_context_switch(&prev->ctx.sp, next->ctx.sp);
  note_host_stack(fake);
#else
  sim_context_switch(&prev->ctx.sp, next->ctx.sp);
#endif
}

extern "C" void thread_trampoline() {
#ifdef SIM_ASAN
  note_host_stack(nullptr);
#endif
  sim::set_basepri_level(0);
  Thread* self = g_current;
  if (self->ctx.fn != nullptr)
    self->ctx.fn(self->ctx.arg);
  else if (g_firmware_main != nullptr)
    g_firmware_main();
  port::lock();
  kernel::sleep_s(ThreadState::final);
  std::abort();
}

}  // namespace

// ---- hooks of the shared core ----

namespace port {

uint64_t ticks() { return (sim::now() - g_reset_time) / sim::TICKS_PER_KERNEL_TICK; }

void timeouts_changed() {
  uint64_t wake_tick = 0;
  if (!kernel::next_timeout(&wake_tick)) {
    sim::event_cancel(g_tick_event);
    return;
  }
  sim::event_arm(g_tick_event, g_reset_time + wake_tick * sim::TICKS_PER_KERNEL_TICK);
}

void thread_init(Thread* tp, void*, size_t, tfunc_t fn, void* arg) {
  tp->ctx.stack = g_stacks[g_stack_count++];
  tp->ctx.stack_size = HOST_STACK_SIZE;
  tp->ctx.fn = fn;
  tp->ctx.arg = arg;
  // Initial frame for sim_context_switch: six saved registers, then the trampoline as the return
  // address, then a null return address for the trampoline itself (keeps the ABI's alignment).
  tp->ctx.saved_basepri = KERNEL_MASK_PRIORITY;  // a new thread starts inside the switch's lock
  auto* top = reinterpret_cast<uintptr_t*>(tp->ctx.stack + tp->ctx.stack_size);
  *--top = 0;
  *--top = reinterpret_cast<uintptr_t>(&thread_trampoline);
  for (int i = 0; i < 6; i++) *--top = 0;
  tp->ctx.sp = top;
}

void switch_s() { switch_to(kernel::ready_pop()); }

void preempt_s() {
  kernel::ready_insert(g_current, true);
  switch_to(kernel::ready_pop());
}

}  // namespace port

// ---- kernel interface ----

void halInit() {}

void chSysInit() {
  g_current->prio = g_current->realprio = NORMALPRIO;
  sim::set_basepri_level(0);
}

systime_t chTimeNow() { return static_cast<systime_t>(port::ticks()); }

void chSysLock() { port::lock(); }
void chSysUnlock() { port::unlock(); }
void chSysLockFromIsr() { port::lock(); }
void chSysUnlockFromIsr() { port::unlock(); }
void chSysSuspend() { port::lock(); }
void chSysEnable() {
  sim::set_primask(0);
  sim::set_basepri_level(0);
}
void chSysDisable() { sim::set_primask(1); }

void chSysHalt(const char* reason) {
  sim::set_primask(1);
  vchSysHaltHook(reason);
  g_panic = reason;
  fflush(stdout);
  fprintf(stderr, "torvin-sim: system halted: %s\n", reason == nullptr ? "(no reason)" : reason);
  sim::quit(3);
}
const char* chSysGetPanicMessage() { return g_panic; }

// ---- simulator side ----

void kernel_preemption_point() { kernel::reschedule_s(); }

const char* kernel_current_thread_name() { return g_current == nullptr ? nullptr : g_current->name; }
uint64_t kernel_switch_count() { return g_switches; }

void kernel_run(int (*firmware_main)()) {
  g_firmware_main = firmware_main;
  g_reset_time = sim::now();
  g_tick_event.fn = tick_event;
  sim::irq_attach(SYSTICK_LINE, systick_handler);
  sim::irq_enable(SYSTICK_LINE, SYSTICK_PRIORITY);

  // The host context becomes the idle thread; it never blocks and runs the clock.
  Thread* idle = kernel::thread_new("idle", IDLEPRIO);
  idle->state = ThreadState::current;
  g_current = idle;

  Thread* main_thread = kernel::thread_new("main", NORMALPRIO);
  port::thread_init(main_thread, nullptr, 0, nullptr, nullptr);
  kernel::ready_insert(main_thread, false);
  kernel::reschedule_s();
  for (;;) sim::advance();
}
