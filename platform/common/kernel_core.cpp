// The scheduling logic both kernels share (see kernel_core.h). Every function here runs with the
// kernel locked (the _s and _i helpers) or takes the lock itself (the kernel interface).
#include "kernel_core.h"

namespace kernel {

// Keeps threads in priority-ordered lists and decides which one runs next. A thread that has to
// wait is linked into a mutex queue, a wait queue or the timeout list as needed and gives up the
// processor through sleep_s. Later wakeup or chMtxUnlock puts it on the ready list with a message
// in rdymsg. Thread-side calls that may leave a higher thread ready, such as chMtxUnlock, call
// reschedule_s before they unlock. The ready list and the wait queues share the one link qnext, so
// a thread must leave one list before it enters another.
Thread* g_current = nullptr;
Thread* g_ready = nullptr;

}  // namespace kernel

using kernel::g_current;
using kernel::g_ready;
using kernel::ready_insert;
using kernel::reschedule_s;
using kernel::sleep_s;

namespace {

constexpr size_t MIN_STACK_SIZE = 256;

Thread g_threads[port::MAX_THREADS];
int g_thread_count = 0;
Thread* g_timeouts = nullptr;  // earliest first

void list_remove(Thread** head, Thread* tp) {
  for (Thread** pp = head; *pp != nullptr; pp = &(*pp)->qnext) {
    if (*pp == tp) {
      *pp = tp->qnext;
      tp->qnext = nullptr;
      return;
    }
  }
}

// Wait queues and mutex queues: highest priority first, first come first served among equals.
void prio_insert(Thread** head, Thread* tp) {
  Thread** pp = head;
  while (*pp != nullptr && (*pp)->prio >= tp->prio) pp = &(*pp)->qnext;
  tp->qnext = *pp;
  *pp = tp;
}

void timeout_remove(Thread* tp) {
  if (!tp->timed) return;
  // The timed flag mirrors membership of the timeout list, so a thread woken from an untimed wait
  // costs no list walk.
  tp->timed = false;
  for (Thread** pp = &g_timeouts; *pp != nullptr; pp = &(*pp)->tnext) {
    if (*pp == tp) {
      *pp = tp->tnext;
      return;
    }
  }
}

void timeout_insert(Thread* tp, systime_t ticks) {
  // The end is stored as an absolute tick, so list entries never need adjusting as time passes.
  // Equal ends keep their order of arrival.
  tp->wake_tick = port::ticks() + ticks;
  tp->timed = true;
  Thread** pp = &g_timeouts;
  while (*pp != nullptr && (*pp)->wake_tick <= tp->wake_tick) pp = &(*pp)->tnext;
  tp->tnext = *pp;
  *pp = tp;
  // Comes after the linking, so that the port finds the new entry if it asks next_timeout for the
  // earliest end.
  port::timeouts_changed();
}

// Takes a thread out of whatever it waits on and makes it ready with the given message.
void wakeup(Thread* tp, msg_t msg) {
  // Both the timeout entry and the queue entry go, whichever of them caused the wakeup; otherwise
  // a thread woken by an event would be woken again when its time ran out. The unlinking must
  // precede ready_insert, which overwrites state and qnext.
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

msg_t sleep_timeout_s(ThreadState state, systime_t timeout) {
  if (timeout != TIME_INFINITE) timeout_insert(g_current, timeout);
  sleep_s(state);
  // Read only after the thread runs again: by then wakeup has stored MSG_TIMEOUT or the waker's
  // message.
  return g_current->rdymsg;
}

tprio_t find_owner_prio(const Thread* tp) {
  tprio_t prio = tp->realprio;
  for (const Mutex* m = tp->mtxlist; m != nullptr; m = m->next) {
    // The queue is sorted, so its head alone gives the highest waiter. With realprio 10 and two
    // held mutexes whose first waiters have 15 and 12, the result is 15.
    if (m->queue != nullptr && m->queue->prio > prio) prio = m->queue->prio;
  }
  return prio;
}

// Raises the priority of a mutex owner (and of the owners it waits for) to at least prio.
void inherit_priority(Thread* owner, tprio_t prio) {
  // Follows the chain of blocked owners and stops at one that already has the priority. If a
  // thread of 20 wants a mutex of L (10), and L waits for one owned by M (5), L rises to 20 and
  // moves up in M's queue, then M rises to 20.
  while (owner != nullptr && owner->prio < prio) {
    owner->prio = prio;
    if (owner->state == ThreadState::waiting_mutex) {
      Mutex* m = owner->wtmtx;
      // A changed priority does not move a queued thread by itself, so it is taken out and
      // inserted again to keep the queue sorted.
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
  // New mutexes go to the front of the owner's list, which is what lets chMtxUnlock check the
  // order of release.
  mp->next = tp->mtxlist;
  tp->mtxlist = mp;
}

void broadcast_i(EventSource* esp) {
  for (EventListener* elp = esp->listeners; elp != nullptr; elp = elp->next) {
    Thread* tp = elp->thread;
    // The flags are stored even when the thread is not waiting for them, so a later
    // chEvtWaitAnyTimeout finds them and returns without sleeping.
    tp->epending |= elp->mask;
    if (tp->state == ThreadState::waiting_event && (tp->epending & tp->ewmask) != 0) wakeup(tp, MSG_OK);
  }
}

}  // namespace

// ---- core services for the ports ----

namespace kernel {

Thread* thread_new(const char* name, tprio_t prio) {
  if (g_thread_count >= port::MAX_THREADS) chSysHalt("chThdCreateStatic");
  // Entries are handed out once and never returned, so a new thread starts with the default values
  // of its other fields.
  Thread* tp = &g_threads[g_thread_count++];
  tp->name = name;
  tp->prio = tp->realprio = prio;
  return tp;
}

void ready_insert(Thread* tp, bool ahead) {
  tp->state = ThreadState::ready;
  // With 7, 5, 5, 3 in the list, a thread of 5 goes before the 3 normally, but directly behind the
  // 7 when ahead is true, so a preempted thread keeps its turn among equals.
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

void sleep_s(ThreadState state) {
  g_current->state = state;
  port::switch_s();
}

void expire_timeouts_i(uint64_t now_ticks) {
  while (g_timeouts != nullptr && g_timeouts->wake_tick <= now_ticks) wakeup(g_timeouts, MSG_TIMEOUT);
}

bool next_timeout(uint64_t* wake_tick) {
  if (g_timeouts == nullptr) return false;
  *wake_tick = g_timeouts->wake_tick;
  return true;
}

}  // namespace kernel

// ---- kernel interface ----

Thread* chThdCreateStatic(void* wa, size_t size, tprio_t prio, tfunc_t fn, void* arg) {
  if (wa == nullptr || size < MIN_STACK_SIZE || prio < IDLEPRIO || prio > HIGHPRIO) chSysHalt("chThdCreateStatic");
  port::lock();
  Thread* tp = kernel::thread_new(nullptr, prio);
  // The context must be complete before the thread becomes ready, because the reschedule below may
  // hand it the processor.
  port::thread_init(tp, wa, size, fn, arg);
  ready_insert(tp, false);
  reschedule_s();
  port::unlock();
  return tp;
}

Thread* chThdSelf() { return g_current; }
void chRegSetThreadName(const char* name) { g_current->name = name; }
const char* chRegGetThreadName(const Thread* tp) { return tp == nullptr ? nullptr : tp->name; }
tprio_t chThdGetPriority() { return g_current->prio; }

tprio_t chThdSetPriority(tprio_t newprio) {
  port::lock();
  Thread* self = g_current;
  // The caller gets back its own earlier priority, not one raised by a mutex, so passing it in
  // again restores the former setting.
  const tprio_t old = self->realprio;
  self->realprio = newprio;
  self->prio = find_owner_prio(self);  // a mutex boost stays in force
  reschedule_s();
  port::unlock();
  return old;
}

void chThdSleep(systime_t ticks) {
  port::assert_thread_context("chThdSleepS");
  if (ticks == TIME_IMMEDIATE) chSysHalt("chThdSleepS");
  port::lock();
  sleep_timeout_s(ThreadState::sleeping, ticks);
  port::unlock();
}

void chMtxInit(Mutex* mp) { *mp = Mutex{}; }

void chMtxLock(Mutex* mp) {
  port::assert_thread_context("chMtxLock");
  port::lock();
  Thread* self = g_current;
  if (mp->owner == nullptr) {
    mutex_take(mp, self);
  } else {
    // A thread locking its own mutex again would wait for itself forever, so this halts.
    if (mp->owner == self) chSysHalt("chMtxLockS");
    // The owner is raised before the caller sleeps, so that threads of middle priority cannot keep
    // it from reaching its unlock.
    inherit_priority(mp->owner, self->prio);
    prio_insert(&mp->queue, self);
    // Lets inherit_priority follow the chain from this thread to the mutex's owner.
    self->wtmtx = mp;
    sleep_s(ThreadState::waiting_mutex);
    // The unlocking thread made us the owner.
  }
  port::unlock();
}

void chMtxUnlock(Mutex* mp) {
  port::lock();
  Thread* self = g_current;
  // Mutexes must be released in the reverse order of locking: only the latest one, at the head of
  // the list, is accepted. This also halts for a mutex the caller does not own.
  if (self->mtxlist != mp) chSysHalt("chMtxUnlock");
  self->mtxlist = mp->next;
  if (mp->queue != nullptr) {
    Thread* tp = mp->queue;
    mp->queue = tp->qnext;
    tp->qnext = nullptr;
    tp->wtmtx = nullptr;
    // Ownership passes directly to the first waiter while the kernel is locked, so no other thread
    // can take the mutex before it runs. The new owner needs no boost, since the remaining waiters
    // rank no higher.
    mutex_take(mp, tp);
    tp->rdymsg = MSG_OK;
    ready_insert(tp, false);
  } else {
    mp->owner = nullptr;
  }
  // Must follow the removal from mtxlist, so that waiters of this mutex no longer count. A thread
  // of 5 raised to 20 drops back to 5 here unless another held mutex keeps it higher.
  self->prio = find_owner_prio(self);
  reschedule_s();
  port::unlock();
}

void chEvtInit(EventSource* esp) { esp->listeners = nullptr; }

void chEvtRegisterMask(EventSource* esp, EventListener* elp, eventmask_t mask) {
  port::lock();
  elp->thread = g_current;
  elp->mask = mask;
  elp->next = esp->listeners;
  esp->listeners = elp;
  port::unlock();
}

void chEvtUnregister(EventSource* esp, EventListener* elp) {
  port::lock();
  for (EventListener** pp = &esp->listeners; *pp != nullptr; pp = &(*pp)->next) {
    if (*pp == elp) {
      *pp = elp->next;
      break;
    }
  }
  port::unlock();
}

void chEvtBroadcast(EventSource* esp) {
  port::lock();
  broadcast_i(esp);
  reschedule_s();
  port::unlock();
}

// Neither locks nor reschedules, so the caller must already hold the kernel lock.
void chEvtBroadcastFromIsr(EventSource* esp) { broadcast_i(esp); }

syssts_t chSysGetStatusAndLockX() {
  // Returns 1 and changes nothing when the lock is already held, so nested pairs work: only the
  // outermost restore, given 0, unlocks.
  const syssts_t was_locked = port::is_locked() ? 1U : 0U;
  if (was_locked == 0) port::in_isr() ? chSysLockFromIsr() : chSysLock();
  return was_locked;
}

void chSysRestoreStatusX(syssts_t status) {
  if (status != 0) return;
  port::in_isr() ? chSysUnlockFromIsr() : chSysUnlock();
}

eventmask_t chEvtWaitAnyTimeout(eventmask_t mask, systime_t timeout) {
  port::assert_thread_context("chEvtWaitAnyTimeout");
  port::lock();
  Thread* self = g_current;
  eventmask_t m = self->epending & mask;
  if (m == 0 && timeout != TIME_IMMEDIATE) {
    self->ewmask = mask;
    sleep_timeout_s(ThreadState::waiting_event, timeout);
    // The flags are read again instead of the wake message; after a timeout none of them match and
    // the result is 0.
    m = self->epending & mask;
  }
  // Clears only what is returned: with 0110 pending and mask 0011, the caller gets 0010 and 0100
  // stays pending.
  self->epending &= ~m;
  port::unlock();
  return m;
}

eventmask_t chEvtGetAndClearEvents(eventmask_t mask) {
  port::lock();
  const eventmask_t m = g_current->epending & mask;
  g_current->epending &= ~m;
  port::unlock();
  return m;
}

// ---- wait queues ----

msg_t kernel_wait_s(WaitQueue* q, systime_t timeout) {
  if (timeout == TIME_IMMEDIATE) return MSG_TIMEOUT;
  Thread* self = g_current;
  prio_insert(&q->head, self);
  // Tells wakeup which queue to unlink the thread from when the timeout ends the wait.
  self->wtqueue = q;
  return sleep_timeout_s(ThreadState::waiting_queue, timeout);
}

bool kernel_wake_one_i(WaitQueue* q, msg_t msg) {
  if (q->head == nullptr) return false;
  wakeup(q->head, msg);
  return true;
}
