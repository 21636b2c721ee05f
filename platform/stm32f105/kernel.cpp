// The board's preemptive kernel: static threads with fixed priorities, a 5000 Hz SysTick, sleeps,
// mutexes with priority inheritance and event flags. The scheduling itself is the shared core's
// (platform/common/kernel_core.cpp); this file holds the process stacks and PendSV, the tick, the
// lock sections, the halt and the start-up.
//
// Lock sections raise BASEPRI to the kernel level, so the motor interrupts (NVIC 0 and 1) are never
// delayed. Every context switch happens in PendSV, the lowest-priority exception: the scheduler only
// requests it, and it is taken as soon as the mask drops. There is no time slicing: threads of equal
// priority switch only when the running one waits or yields, as in the simulator's kernel.
#include <cstdint>

#include "kernel_core.h"
#include "clock.h"
#include "platform_hal/cortex.h"
#include "kernel_port.h"
#include "platform/kernel.h"
#include "platform_hal/registers.h"

// Stack of the main thread (the reset path runs main on it), from the linker script.
extern "C" uint8_t __process_stack_base__[];

using kernel::g_current;

namespace port {
uint64_t g_ticks = 0;
}  // namespace port

namespace {

constexpr size_t IDLE_STACK_SIZE = 256;
constexpr uint32_t XPSR_THUMB = 1U << 24;

THD_WORKING_AREA(g_idle_stack, IDLE_STACK_SIZE);
const char* g_panic = nullptr;

[[noreturn]] void thread_exit() {
  port::lock();
  kernel::sleep_s(ThreadState::final);
  chSysHalt("SV#2");  // a finished thread is never made ready again
}

void thread_start(tfunc_t fn, void* arg) {
  fn(arg);
  thread_exit();
}

// A stack that PendSV can switch to: r4..r11, then the exception frame that starts thread_start.
uint32_t* initial_frame(uint8_t* wa, size_t size, tfunc_t fn, void* arg) {
  auto top = reinterpret_cast<uintptr_t>(wa + size) & ~uintptr_t{7};
  auto* sp = reinterpret_cast<uint32_t*>(top);
  *--sp = XPSR_THUMB;
  *--sp = reinterpret_cast<uint32_t>(&thread_start) & ~1U;  // pc, without the Thumb bit
  *--sp = 0;                                                // lr: thread_start never returns
  *--sp = 0;                                                // r12
  *--sp = 0;                                                // r3
  *--sp = 0;                                                // r2
  *--sp = reinterpret_cast<uint32_t>(arg);                  // r1
  *--sp = reinterpret_cast<uint32_t>(fn);                   // r0
  for (int i = 0; i < 8; i++) *--sp = 0;                    // r4..r11
  return sp;
}

void idle_loop(void*) {
  for (;;) {}
}

}  // namespace

void port::thread_init(Thread* tp, void* wa, size_t size, tfunc_t fn, void* arg) {
  auto* base = static_cast<uint8_t*>(wa);
  tp->ctx.stack_limit = base;
  tp->ctx.sp = initial_frame(base, size, fn, arg);
}

// ---- exceptions ----

// Picks the thread to run; called by PendSV with the outgoing thread's stack pointer (its r4..r11
// already pushed), returns the incoming one's.
extern "C" __attribute__((used)) uint32_t* kernel_switch_context(uint32_t* sp) {
  port::lock();
  Thread* self = g_current;
  self->ctx.sp = sp;
  if (reinterpret_cast<uint8_t*>(sp) < self->ctx.stack_limit) chSysHalt("stack overflow");
  if (self->state == ThreadState::current) {
    if (!kernel::preemption_due()) {
      port::unlock();
      return sp;
    }
    kernel::ready_insert(self, true);
  }
  Thread* next = kernel::ready_pop();
  next->state = ThreadState::current;
  g_current = next;
  port::unlock();
  return next->ctx.sp;
}

extern "C" __attribute__((naked)) void PendSV_Handler() {
  asm volatile(
      "mrs r0, psp\n"
      "stmdb r0!, {r4-r11}\n"
      "push {r3, lr}\n"
      "bl kernel_switch_context\n"
      "pop {r3, lr}\n"
      "ldmia r0!, {r4-r11}\n"
      "msr psp, r0\n"
      "bx lr\n");
}

extern "C" void SysTick_Handler() {
  chSysLockFromIsr();
  port::g_ticks++;
  kernel::expire_timeouts_i(port::g_ticks);
  chSysUnlockFromIsr();
}

// ---- kernel interface ----

void chSysInit() {
  Thread* self = kernel::thread_new("main", NORMALPRIO);
  self->ctx.stack_limit = __process_stack_base__;
  self->state = ThreadState::current;
  g_current = self;
  Thread* idle = kernel::thread_new("idle", IDLEPRIO);
  port::thread_init(idle, g_idle_stack, sizeof g_idle_stack, idle_loop, nullptr);
  kernel::ready_insert(idle, false);

  reg::Scb& scb = reg::scb();
  scb.shpr[reg::shpr_index(reg::EXC_PENDSV)] = reg::nvic_priority_byte(PENDSV_PRIORITY);
  scb.shpr[reg::shpr_index(reg::EXC_SYSTICK)] = reg::nvic_priority_byte(SYSTICK_PRIORITY);
  reg::SysTick& st = reg::systick();
  st.load = SYSCLK_HZ / CH_FREQUENCY - 1U;
  st.val = 0;
  st.ctrl = reg::SYSTICK_CLKSOURCE_CPU | reg::SYSTICK_TICKINT | reg::SYSTICK_ENABLE;
  port::unlock();
  cortex::enable_irq();
}

systime_t chTimeNow() { return static_cast<systime_t>(port::g_ticks); }  // the low word reads atomically

void chSysLock() { port::lock(); }
void chSysUnlock() {
  kernel::reschedule_s();
  port::unlock();
}
void chSysLockFromIsr() { port::lock(); }
void chSysUnlockFromIsr() {
  kernel::reschedule_s();
  port::unlock();
}
void chSysSuspend() { port::lock(); }
void chSysEnable() {
  port::unlock();
  cortex::enable_irq();
}
void chSysDisable() { cortex::disable_irq(); }

void chSysHalt(const char* reason) {
  cortex::disable_irq();
  vchSysHaltHook(reason);
  g_panic = reason;
  for (;;) {}
}
const char* chSysGetPanicMessage() { return g_panic; }
