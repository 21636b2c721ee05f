// The board's preemptive kernel: static threads with fixed priorities, a 5000 Hz SysTick, sleeps,
// mutexes with priority inheritance and event flags.
//
// Lock sections raise BASEPRI to the kernel level, so the motor interrupts (NVIC 0 and 1) are never
// delayed. Every context switch happens in PendSV, the lowest-priority exception: the scheduler only
// requests it, and it is taken as soon as the mask drops. A thread that blocks inside a lock section
// drops the mask for that moment (the switch happens there) and takes it again when it runs next.
// There is no time slicing: threads of equal priority switch only when the running one waits or
// yields, as in the simulator's kernel.
#include <cstdint>

#include "cortex.h"
#include "kernel_port.h"
#include "platform/kernel.h"
#include "registers.h"
#include "clock.h"

enum class ThreadState : uint8_t { ready, current, sleeping, waiting_mutex, waiting_event, waiting_queue, final };

struct Thread {
  uint32_t* sp = nullptr;  // saved process stack pointer while not running
  const uint8_t* stack_limit = nullptr;
  const char* name = nullptr;
  tprio_t prio = 0;
  tprio_t realprio = 0;
  ThreadState state = ThreadState::ready;
  Thread* qnext = nullptr;  // ready list or wait queue link
  Mutex* mtxlist = nullptr;
  Mutex* wtmtx = nullptr;
  WaitQueue* wtqueue = nullptr;
  eventmask_t epending = 0;
  eventmask_t ewmask = 0;
  msg_t rdymsg = MSG_OK;
  uint64_t wake_tick = 0;  // absolute tick of a timed wait
  bool timed = false;
  Thread* tnext = nullptr;  // timeout list link
};

// Stack of the main thread (the reset path runs main on it), from the linker script.
extern "C" uint8_t __process_stack_base__[];

namespace {

constexpr int MAX_THREADS = 8;
constexpr size_t MIN_STACK_SIZE = 256;
constexpr size_t IDLE_STACK_SIZE = 256;
constexpr uint32_t XPSR_THUMB = 1U << 24;

Thread g_threads[MAX_THREADS];
int g_thread_count = 0;
THD_WORKING_AREA(g_idle_stack, IDLE_STACK_SIZE);

Thread* g_current = nullptr;
Thread* g_ready = nullptr;     // highest priority first
Thread* g_timeouts = nullptr;  // earliest first
uint64_t g_ticks = 0;
const char* g_panic = nullptr;

void lock_s() { cortex::set_basepri(cortex::KERNEL_BASEPRI); }
void unlock_s() { cortex::set_basepri(0); }

[[noreturn]] void kernel_halt(const char* reason) { chSysHalt(reason); }

// Kernel services that wait must come from a thread; interrupts may only use the _i forms.
void assert_thread_context(const char* what) {
  if (cortex::get_ipsr() != 0) kernel_halt(what);
}

void request_switch() {
  reg::scb().icsr = reg::ICSR_PENDSVSET;
  cortex::dsb();
}

// Ready list: a thread goes behind others of its priority, or ahead of them when it was preempted.
void ready_insert(Thread* tp, bool ahead) {
  tp->state = ThreadState::ready;
  Thread** pp = &g_ready;
  while (*pp != nullptr && ((*pp)->prio > tp->prio || (!ahead && (*pp)->prio == tp->prio))) pp = &(*pp)->qnext;
  tp->qnext = *pp;
  *pp = tp;
}

Thread* ready_pop() {
  Thread* tp = g_ready;
  g_ready = tp->qnext;
  tp->qnext = nullptr;
  return tp;
}

void list_remove(Thread** head, Thread* tp) {
  for (Thread** pp = head; *pp != nullptr; pp = &(*pp)->qnext) {
    if (*pp == tp) {
      *pp = tp->qnext;
      tp->qnext = nullptr;
      return;
    }
  }
}

void prio_insert(Thread** head, Thread* tp) {
  Thread** pp = head;
  while (*pp != nullptr && (*pp)->prio >= tp->prio) pp = &(*pp)->qnext;
  tp->qnext = *pp;
  *pp = tp;
}

void timeout_remove(Thread* tp) {
  if (!tp->timed) return;
  tp->timed = false;
  for (Thread** pp = &g_timeouts; *pp != nullptr; pp = &(*pp)->tnext) {
    if (*pp == tp) {
      *pp = tp->tnext;
      return;
    }
  }
}

void timeout_insert(Thread* tp, systime_t ticks) {
  tp->wake_tick = g_ticks + ticks;
  tp->timed = true;
  Thread** pp = &g_timeouts;
  while (*pp != nullptr && (*pp)->wake_tick <= tp->wake_tick) pp = &(*pp)->tnext;
  tp->tnext = *pp;
  *pp = tp;
}

// Takes a thread out of whatever it waits on and makes it ready with the given message.
void wakeup(Thread* tp, msg_t msg) {
  timeout_remove(tp);
  if (tp->state == ThreadState::waiting_mutex) {
    list_remove(&tp->wtmtx->queue, tp);
    tp->wtmtx = nullptr;
  } else if (tp->state == ThreadState::waiting_queue) {
    list_remove(&tp->wtqueue->head, tp);
    tp->wtqueue = nullptr;
  }
  tp->rdymsg = msg;
  ready_insert(tp, false);
}

bool preemption_due() { return g_current != nullptr && g_ready != nullptr && g_ready->prio > g_current->prio; }

// Asks for a switch when a ready thread outranks the running one; it happens at the unlock.
void reschedule() {
  if (preemption_due()) request_switch();
}

// The running thread stops running in the given state. Called locked; the lock is dropped for the
// switch and held again when the thread runs next.
void go_sleep_s(ThreadState state) {
  if (cortex::get_primask() != 0) kernel_halt("SV#1");  // the switch could never be taken
  g_current->state = state;
  request_switch();
  unlock_s();
  cortex::isb();
  lock_s();
}

msg_t sleep_timeout_s(ThreadState state, systime_t timeout) {
  if (timeout != TIME_INFINITE) timeout_insert(g_current, timeout);
  go_sleep_s(state);
  return g_current->rdymsg;
}

[[noreturn]] void thread_exit() {
  lock_s();
  go_sleep_s(ThreadState::final);
  kernel_halt("SV#2");  // a finished thread is never made ready again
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
  *--sp = 0;                                          // lr: thread_start never returns
  *--sp = 0;                                          // r12
  *--sp = 0;                                          // r3
  *--sp = 0;                                          // r2
  *--sp = reinterpret_cast<uint32_t>(arg);            // r1
  *--sp = reinterpret_cast<uint32_t>(fn);             // r0
  for (int i = 0; i < 8; i++) *--sp = 0;              // r4..r11
  return sp;
}

Thread* thread_new(const char* name, tprio_t prio, const uint8_t* stack_limit) {
  if (g_thread_count >= MAX_THREADS) kernel_halt("chThdCreateStatic");
  Thread* tp = &g_threads[g_thread_count++];
  tp->name = name;
  tp->prio = tp->realprio = prio;
  tp->stack_limit = stack_limit;
  return tp;
}

void idle_loop(void*) {
  for (;;) {
  }
}

tprio_t find_owner_prio(const Thread* tp) {
  tprio_t prio = tp->realprio;
  for (const Mutex* m = tp->mtxlist; m != nullptr; m = m->next) {
    if (m->queue != nullptr && m->queue->prio > prio) prio = m->queue->prio;
  }
  return prio;
}

// Raises the priority of a mutex owner (and of the owners it waits for) to at least prio.
void inherit_priority(Thread* owner, tprio_t prio) {
  while (owner != nullptr && owner->prio < prio) {
    owner->prio = prio;
    if (owner->state == ThreadState::waiting_mutex) {
      Mutex* m = owner->wtmtx;
      list_remove(&m->queue, owner);
      prio_insert(&m->queue, owner);
      owner = m->owner;
      continue;
    }
    if (owner->state == ThreadState::ready) {
      list_remove(&g_ready, owner);
      ready_insert(owner, false);
    }
    break;
  }
}

void mutex_take(Mutex* mp, Thread* tp) {
  mp->owner = tp;
  mp->next = tp->mtxlist;
  tp->mtxlist = mp;
}

void broadcast_i(EventSource* esp) {
  for (EventListener* elp = esp->listeners; elp != nullptr; elp = elp->next) {
    Thread* tp = elp->thread;
    tp->epending |= elp->mask;
    if (tp->state == ThreadState::waiting_event && (tp->epending & tp->ewmask) != 0) wakeup(tp, MSG_OK);
  }
}

}  // namespace

// ---- exceptions ----

// Picks the thread to run; called by PendSV with the outgoing thread's stack pointer (its r4..r11
// already pushed), returns the incoming one's.
extern "C" __attribute__((used)) uint32_t* kernel_switch_context(uint32_t* sp) {
  lock_s();
  Thread* self = g_current;
  self->sp = sp;
  if (reinterpret_cast<uint8_t*>(sp) < self->stack_limit) kernel_halt("stack overflow");
  if (self->state == ThreadState::current) {
    if (!preemption_due()) {
      unlock_s();
      return sp;
    }
    ready_insert(self, true);
  }
  Thread* next = ready_pop();
  next->state = ThreadState::current;
  g_current = next;
  unlock_s();
  return next->sp;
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
  g_ticks++;
  while (g_timeouts != nullptr && g_timeouts->wake_tick <= g_ticks) wakeup(g_timeouts, MSG_TIMEOUT);
  chSysUnlockFromIsr();
}

// ---- kernel interface ----

void chSysInit() {
  Thread* self = thread_new("main", NORMALPRIO, __process_stack_base__);
  self->state = ThreadState::current;
  g_current = self;
  Thread* idle = thread_new("idle", IDLEPRIO, g_idle_stack);
  idle->sp = initial_frame(g_idle_stack, sizeof g_idle_stack, idle_loop, nullptr);
  ready_insert(idle, false);

  reg::Scb& scb = reg::scb();
  scb.shpr[reg::shpr_index(reg::EXC_PENDSV)] = reg::nvic_priority_byte(PENDSV_PRIORITY);
  scb.shpr[reg::shpr_index(reg::EXC_SYSTICK)] = reg::nvic_priority_byte(SYSTICK_PRIORITY);
  reg::SysTick& st = reg::systick();
  st.load = SYSCLK_HZ / CH_FREQUENCY - 1U;
  st.val = 0;
  st.ctrl = reg::SYSTICK_CLKSOURCE_CPU | reg::SYSTICK_TICKINT | reg::SYSTICK_ENABLE;
  unlock_s();
  cortex::enable_irq();
}

Thread* chThdCreateStatic(void* wa, size_t size, tprio_t prio, tfunc_t fn, void* arg) {
  if (wa == nullptr || size < MIN_STACK_SIZE || prio < IDLEPRIO || prio > HIGHPRIO) kernel_halt("chThdCreateStatic");
  auto* base = static_cast<uint8_t*>(wa);
  lock_s();
  Thread* tp = thread_new(nullptr, prio, base);
  tp->sp = initial_frame(base, size, fn, arg);
  ready_insert(tp, false);
  reschedule();
  unlock_s();
  return tp;
}

Thread* chThdSelf() { return g_current; }
void chRegSetThreadName(const char* name) { g_current->name = name; }
const char* chRegGetThreadName(const Thread* tp) { return tp == nullptr ? nullptr : tp->name; }
tprio_t chThdGetPriority() { return g_current->prio; }

tprio_t chThdSetPriority(tprio_t newprio) {
  lock_s();
  Thread* self = g_current;
  const tprio_t old = self->realprio;
  self->realprio = newprio;
  self->prio = find_owner_prio(self);  // a mutex boost stays in force
  reschedule();
  unlock_s();
  return old;
}

void chThdSleep(systime_t ticks) {
  assert_thread_context("chThdSleepS");
  if (ticks == TIME_IMMEDIATE) kernel_halt("chThdSleepS");
  lock_s();
  sleep_timeout_s(ThreadState::sleeping, ticks);
  unlock_s();
}

void chThdYield() {
  lock_s();
  if (g_ready != nullptr && g_ready->prio >= g_current->prio) {
    ready_insert(g_current, false);
    go_sleep_s(ThreadState::ready);
  }
  unlock_s();
}

systime_t chTimeNow() { return static_cast<systime_t>(g_ticks); }  // the low word reads atomically

void chSysLock() { lock_s(); }
void chSysUnlock() {
  reschedule();
  unlock_s();
}
void chSysLockFromIsr() { lock_s(); }
void chSysUnlockFromIsr() {
  reschedule();
  unlock_s();
}
void chSysSuspend() { lock_s(); }
void chSysEnable() {
  unlock_s();
  cortex::enable_irq();
}
void chSysDisable() { cortex::disable_irq(); }

void chSysHalt(const char* reason) {
  cortex::disable_irq();
  vchSysHaltHook(reason);
  g_panic = reason;
  for (;;) {
  }
}
const char* chSysGetPanicMessage() { return g_panic; }

void chMtxInit(Mutex* mp) { *mp = Mutex{}; }

void chMtxLock(Mutex* mp) {
  assert_thread_context("chMtxLock");
  lock_s();
  Thread* self = g_current;
  if (mp->owner == nullptr) {
    mutex_take(mp, self);
  } else {
    if (mp->owner == self) kernel_halt("chMtxLockS");
    inherit_priority(mp->owner, self->prio);
    prio_insert(&mp->queue, self);
    self->wtmtx = mp;
    go_sleep_s(ThreadState::waiting_mutex);
    // The unlocking thread made us the owner.
  }
  unlock_s();
}

bool chMtxTryLock(Mutex* mp) {
  lock_s();
  const bool free = mp->owner == nullptr;
  if (free) mutex_take(mp, g_current);
  unlock_s();
  return free;
}

void chMtxUnlock(Mutex* mp) {
  lock_s();
  Thread* self = g_current;
  if (self->mtxlist != mp) kernel_halt("chMtxUnlock");
  self->mtxlist = mp->next;
  if (mp->queue != nullptr) {
    Thread* tp = mp->queue;
    mp->queue = tp->qnext;
    tp->qnext = nullptr;
    tp->wtmtx = nullptr;
    mutex_take(mp, tp);
    tp->rdymsg = MSG_OK;
    ready_insert(tp, false);
  } else {
    mp->owner = nullptr;
  }
  self->prio = find_owner_prio(self);
  reschedule();
  unlock_s();
}

void chEvtInit(EventSource* esp) { esp->listeners = nullptr; }

void chEvtRegisterMask(EventSource* esp, EventListener* elp, eventmask_t mask) {
  lock_s();
  elp->thread = g_current;
  elp->mask = mask;
  elp->next = esp->listeners;
  esp->listeners = elp;
  unlock_s();
}

void chEvtUnregister(EventSource* esp, EventListener* elp) {
  lock_s();
  for (EventListener** pp = &esp->listeners; *pp != nullptr; pp = &(*pp)->next) {
    if (*pp == elp) {
      *pp = elp->next;
      break;
    }
  }
  unlock_s();
}

void chEvtBroadcast(EventSource* esp) {
  lock_s();
  broadcast_i(esp);
  reschedule();
  unlock_s();
}

void chEvtBroadcastFromIsr(EventSource* esp) { broadcast_i(esp); }

eventmask_t chEvtWaitAnyTimeout(eventmask_t mask, systime_t timeout) {
  assert_thread_context("chEvtWaitAnyTimeout");
  lock_s();
  Thread* self = g_current;
  eventmask_t m = self->epending & mask;
  if (m == 0 && timeout != TIME_IMMEDIATE) {
    self->ewmask = mask;
    sleep_timeout_s(ThreadState::waiting_event, timeout);
    m = self->epending & mask;
  }
  self->epending &= ~m;
  unlock_s();
  return m;
}

eventmask_t chEvtGetAndClearEvents(eventmask_t mask) {
  lock_s();
  const eventmask_t m = g_current->epending & mask;
  g_current->epending &= ~m;
  unlock_s();
  return m;
}

// ---- board drivers ----

msg_t kernel_wait_s(WaitQueue* q, systime_t timeout) {
  if (timeout == TIME_IMMEDIATE) return MSG_TIMEOUT;
  Thread* self = g_current;
  prio_insert(&q->head, self);
  self->wtqueue = q;
  return sleep_timeout_s(ThreadState::waiting_queue, timeout);
}

bool kernel_wake_one_i(WaitQueue* q, msg_t msg) {
  if (q->head == nullptr) return false;
  wakeup(q->head, msg);
  return true;
}
