// The simulator's kernel: priority-scheduled threads on host stacks, switched only at kernel calls,
// interrupt exits and busy-waits, so that every run with the same inputs is the same.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

enum class ThreadState { ready, current, sleeping, waiting_mutex, waiting_event, waiting_queue, final };

struct Thread {
  void* sp = nullptr;
  uint8_t* stack = nullptr;
  size_t stack_size = 0;
  const char* name = nullptr;
  tprio_t prio = 0;
  tprio_t realprio = 0;
  ThreadState state = ThreadState::ready;
  Thread* qnext = nullptr;  // ready list or wait queue link
  tfunc_t fn = nullptr;
  void* arg = nullptr;
  Mutex* mtxlist = nullptr;
  Mutex* wtmtx = nullptr;
  WaitQueue* wtqueue = nullptr;
  eventmask_t epending = 0;
  eventmask_t ewmask = 0;
  msg_t rdymsg = MSG_OK;
  uint64_t wake_tick = 0;  // absolute kernel tick of a timed wait
  bool timed = false;
  Thread* tnext = nullptr;  // timed-wait list link
  uint32_t saved_primask = 0;
  unsigned saved_basepri = 0;
};

namespace {

constexpr int MAX_THREADS = 12;
#ifdef SIM_ASAN
constexpr size_t HOST_STACK_SIZE = 1024 * 1024;
#else
constexpr size_t HOST_STACK_SIZE = 256 * 1024;
#endif

Thread g_threads[MAX_THREADS];
int g_thread_count = 0;
alignas(64) uint8_t g_stacks[MAX_THREADS][HOST_STACK_SIZE];

Thread* g_current = nullptr;
#ifdef SIM_ASAN
Thread* g_switch_from = nullptr;
#endif
Thread* g_idle = nullptr;
Thread* g_ready = nullptr;    // highest priority first
Thread* g_timeouts = nullptr; // earliest first
sim::Event g_tick_event;
const char* g_panic = nullptr;
uint64_t g_switches = 0;
int (*g_firmware_main)() = nullptr;

constexpr int SYSTICK_LINE = IRQ_COUNT;
constexpr unsigned SYSTICK_PRIORITY = 8;

// The tick counter starts at zero at every reset of the processor, while virtual time runs on.
sim::ticks_t g_reset_time = 0;

uint64_t kernel_ticks() { return (sim::now() - g_reset_time) / sim::TICKS_PER_KERNEL_TICK; }

// Ready list: a thread goes behind others of its priority, or ahead of them when it was preempted.
void ready_insert(Thread* tp, bool ahead) {
  tp->state = ThreadState::ready;
  Thread** pp = &g_ready;
  while (*pp != nullptr && ((*pp)->prio > tp->prio || (!ahead && (*pp)->prio == tp->prio))) pp = &(*pp)->qnext;
  tp->qnext = *pp;
  *pp = tp;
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
      break;
    }
  }
}

void arm_tick_event() {
  if (g_timeouts == nullptr) {
    sim::event_cancel(g_tick_event);
    return;
  }
  sim::event_arm(g_tick_event, g_reset_time + g_timeouts->wake_tick * sim::TICKS_PER_KERNEL_TICK);
}

void timeout_insert(Thread* tp, systime_t ticks) {
  tp->wake_tick = kernel_ticks() + ticks;
  tp->timed = true;
  Thread** pp = &g_timeouts;
  while (*pp != nullptr && (*pp)->wake_tick <= tp->wake_tick) pp = &(*pp)->tnext;
  tp->tnext = *pp;
  *pp = tp;
  arm_tick_event();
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

void tick_event(void*) { sim::irq_pend(SYSTICK_LINE); }

void systick_handler() {
  const uint64_t now = kernel_ticks();
  while (g_timeouts != nullptr && g_timeouts->wake_tick <= now) wakeup(g_timeouts, MSG_TIMEOUT);
  arm_tick_event();
}

[[noreturn]] void kernel_halt(const char* reason);

#ifdef SIM_ASAN
// Completes a fiber switch for the sanitizer and learns the bounds of the host's own stack (the idle
// thread's) the first time it is left.
void note_host_stack(void* fake) {
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fake, &bottom, &size);
  if (g_switch_from != nullptr && g_switch_from->stack == nullptr) {
    g_switch_from->stack = static_cast<uint8_t*>(const_cast<void*>(bottom));
    g_switch_from->stack_size = size;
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
  sim::save_masks(prev->saved_primask, prev->saved_basepri);
  sim::restore_masks(next->saved_primask, next->saved_basepri);
#ifdef SIM_ASAN
  void* fake = nullptr;
  g_switch_from = prev;
  __sanitizer_start_switch_fiber(prev->state == ThreadState::final ? nullptr : &fake, next->stack, next->stack_size);
  sim_context_switch(&prev->sp, next->sp);
  note_host_stack(fake);
#else
  sim_context_switch(&prev->sp, next->sp);
#endif
}

// The running thread stops running in the given state; the best ready thread takes over.
void go_sleep(ThreadState state) {
  g_current->state = state;
  Thread* next = g_ready;
  g_ready = next->qnext;
  next->qnext = nullptr;
  switch_to(next);
}

void reschedule() {
  if (g_ready != nullptr && g_ready->prio > g_current->prio) {
    Thread* self = g_current;
    ready_insert(self, true);
    Thread* next = g_ready;
    g_ready = next->qnext;
    next->qnext = nullptr;
    switch_to(next);
  }
}

msg_t sleep_timeout(ThreadState state, systime_t timeout) {
  if (timeout != TIME_INFINITE) timeout_insert(g_current, timeout);
  go_sleep(state);
  return g_current->rdymsg;
}

extern "C" void thread_trampoline() {
#ifdef SIM_ASAN
  note_host_stack(nullptr);
#endif
  sim::set_basepri_level(0);
  Thread* self = g_current;
  if (self->fn != nullptr) self->fn(self->arg);
  else if (g_firmware_main != nullptr) g_firmware_main();
  sim::set_basepri_level(KERNEL_MASK_PRIORITY);
  go_sleep(ThreadState::final);
  std::abort();
}

Thread* thread_new(const char* name, tprio_t prio, tfunc_t fn, void* arg) {
  if (g_thread_count >= MAX_THREADS) kernel_halt("chThdCreateStatic");
  Thread* tp = &g_threads[g_thread_count];
  tp->stack = g_stacks[g_thread_count];
  tp->stack_size = HOST_STACK_SIZE;
  g_thread_count++;
  tp->name = name;
  tp->prio = tp->realprio = prio;
  tp->fn = fn;
  tp->arg = arg;
  // Initial frame for sim_context_switch: six saved registers, then the trampoline as the return
  // address, then a null return address for the trampoline itself (keeps the ABI's alignment).
  tp->saved_basepri = KERNEL_MASK_PRIORITY;  // a new thread starts inside the switch's lock
  auto* top = reinterpret_cast<uintptr_t*>(tp->stack + tp->stack_size);
  *--top = 0;
  *--top = reinterpret_cast<uintptr_t>(&thread_trampoline);
  for (int i = 0; i < 6; i++) *--top = 0;
  tp->sp = top;
  return tp;
}

[[noreturn]] void kernel_halt(const char* reason) {
  sim::set_primask(1);
  vchSysHaltHook(reason);
  g_panic = reason;
  fflush(stdout);
  fprintf(stderr, "torvin-sim: system halted: %s\n", reason == nullptr ? "(no reason)" : reason);
  sim::quit(3);
}

uint32_t find_owner_prio(const Thread* tp) {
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

void lock_s() { sim::set_basepri_level(KERNEL_MASK_PRIORITY); }
void unlock_s() { sim::set_basepri_level(0); }

void assert_thread_context(const char* what) {
  if (sim::in_isr() && sim::current_isr_priority() < KERNEL_MASK_PRIORITY) kernel_halt(what);
}

}  // namespace

// ---- kernel interface ----

void halInit() {}

void chSysInit() {
  g_current->prio = g_current->realprio = NORMALPRIO;
  sim::set_basepri_level(0);
}

Thread* chThdCreateStatic(void* wa, size_t size, tprio_t prio, tfunc_t fn, void* arg) {
  if (wa == nullptr || size < 256 || prio < IDLEPRIO || prio > HIGHPRIO) kernel_halt("chThdCreateStatic");
  lock_s();
  Thread* tp = thread_new(nullptr, prio, fn, arg);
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
  self->prio = static_cast<tprio_t>(find_owner_prio(self));  // a mutex boost stays in force
  reschedule();
  unlock_s();
  return old;
}

void chThdSleep(systime_t ticks) {
  assert_thread_context("chThdSleepS");
  if (ticks == TIME_IMMEDIATE) kernel_halt("chThdSleepS");
  lock_s();
  sleep_timeout(ThreadState::sleeping, ticks);
  unlock_s();
}

void chThdYield() {
  lock_s();
  if (g_ready != nullptr && g_ready->prio >= g_current->prio) {
    ready_insert(g_current, false);
    go_sleep(ThreadState::ready);
  }
  unlock_s();
}

systime_t chTimeNow() { return static_cast<systime_t>(kernel_ticks()); }

void chSysLock() { lock_s(); }
void chSysUnlock() { unlock_s(); }
void chSysLockFromIsr() { sim::set_basepri_level(KERNEL_MASK_PRIORITY); }
void chSysUnlockFromIsr() { sim::set_basepri_level(0); }
void chSysSuspend() { sim::set_basepri_level(KERNEL_MASK_PRIORITY); }
void chSysEnable() {
  sim::set_primask(0);
  sim::set_basepri_level(0);
}
void chSysDisable() { sim::set_primask(1); }

void chSysHalt(const char* reason) { kernel_halt(reason); }
const char* chSysGetPanicMessage() { return g_panic; }

void chMtxInit(Mutex* mp) { *mp = Mutex{}; }

void chMtxLock(Mutex* mp) {
  assert_thread_context("chMtxLock");
  lock_s();
  Thread* self = g_current;
  if (mp->owner == nullptr) {
    mp->owner = self;
    mp->next = self->mtxlist;
    self->mtxlist = mp;
  } else {
    if (mp->owner == self) kernel_halt("chMtxLockS");
    inherit_priority(mp->owner, self->prio);
    prio_insert(&mp->queue, self);
    self->wtmtx = mp;
    go_sleep(ThreadState::waiting_mutex);
    // The unlocking thread made us the owner.
  }
  unlock_s();
}

bool chMtxTryLock(Mutex* mp) {
  lock_s();
  const bool free = mp->owner == nullptr;
  if (free) {
    mp->owner = g_current;
    mp->next = g_current->mtxlist;
    g_current->mtxlist = mp;
  }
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
    mp->owner = tp;
    mp->next = tp->mtxlist;
    tp->mtxlist = mp;
    tp->rdymsg = MSG_OK;
    ready_insert(tp, false);
  } else {
    mp->owner = nullptr;
  }
  self->prio = static_cast<tprio_t>(find_owner_prio(self));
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

namespace {
void broadcast_i(EventSource* esp) {
  for (EventListener* elp = esp->listeners; elp != nullptr; elp = elp->next) {
    Thread* tp = elp->thread;
    tp->epending |= elp->mask;
    if (tp->state == ThreadState::waiting_event && (tp->epending & tp->ewmask) != 0) wakeup(tp, MSG_OK);
  }
}
}  // namespace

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
    sleep_timeout(ThreadState::waiting_event, timeout);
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

// ---- simulator side ----

msg_t kernel_wait_s(WaitQueue* q, systime_t timeout) {
  if (timeout == TIME_IMMEDIATE) return MSG_TIMEOUT;
  Thread* self = g_current;
  prio_insert(&q->head, self);
  self->wtqueue = q;
  return sleep_timeout(ThreadState::waiting_queue, timeout);
}

bool kernel_wake_one_i(WaitQueue* q, msg_t msg) {
  if (q->head == nullptr) return false;
  wakeup(q->head, msg);
  return true;
}

void kernel_preemption_point() {
  if (g_current != nullptr) reschedule();
}

const char* kernel_current_thread_name() { return g_current == nullptr ? nullptr : g_current->name; }
uint64_t kernel_switch_count() { return g_switches; }

void kernel_run(int (*firmware_main)()) {
  g_firmware_main = firmware_main;
  g_reset_time = sim::now();
  g_tick_event.fn = tick_event;
  sim::irq_attach(SYSTICK_LINE, systick_handler);
  sim::irq_enable(SYSTICK_LINE, SYSTICK_PRIORITY);

  // The host context becomes the idle thread; it never blocks and runs the clock.
  g_idle = &g_threads[g_thread_count++];
  g_idle->name = "idle";
  g_idle->prio = g_idle->realprio = IDLEPRIO;
  g_idle->state = ThreadState::current;
  g_current = g_idle;

  Thread* main_thread = thread_new("main", NORMALPRIO, nullptr, nullptr);
  ready_insert(main_thread, false);
  reschedule();
  for (;;) sim::advance();
}
