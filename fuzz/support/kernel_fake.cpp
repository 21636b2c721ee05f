/*
 * Models threads, mutexes and events with linked lists and bit masks around a pointer to the
 * current thread. Creating a thread switches that pointer, calls the function directly and
 * switches back, so locks, names and event bits belong to whichever thread is running. A thread
 * chains its held mutexes through their next fields, and an event source chains its listeners.
 */
#include "kernel_fake.h"

#include <cstdio>
#include <cstdlib>

#include "platform/kernel.h"
#include "vexlo_chibios/sys/sys.h"

struct Thread {
  const char* name = nullptr;
  tprio_t prio = NORMALPRIO;
  Mutex* held = nullptr;  // most recently locked first
  eventmask_t pending = 0;
};

namespace {

Thread g_main{"main", NORMALPRIO};
Thread g_created;  // the thread chThdCreateStatic runs; it has ended when the call returns
Thread* g_current = &g_main;

[[noreturn]] void halt(const char* reason) {
  std::fprintf(stderr, "fuzz kernel: system halted: %s\n", reason);
  std::abort();
}

}  // namespace

namespace fuzz {

unsigned held_mutexes() {
  unsigned n = 0;
  for (const Mutex* m = g_current->held; m != nullptr; m = m->next) n++;
  return n;
}

}  // namespace fuzz

Thread* chThdCreateStatic(void* wa, size_t size, tprio_t prio, tfunc_t fn, void* arg) {
  if (wa == nullptr || size < 256 || prio < IDLEPRIO || prio > HIGHPRIO || g_current != &g_main) halt("chThdCreateStatic");
  // The single record is reused, so each creation resets the name, pending bits and held list left
  // by the previous thread.
  g_created = Thread{nullptr, prio};
  g_current = &g_created;
  fn(arg);
  if (g_created.held != nullptr) halt("thread ended holding a mutex");
  g_current = &g_main;
  return &g_created;
}

Thread* chThdSelf() { return g_current; }
void chRegSetThreadName(const char* name) { g_current->name = name; }
const char* chRegGetThreadName(const Thread* tp) { return tp == nullptr ? nullptr : tp->name; }
tprio_t chThdGetPriority() { return g_current->prio; }
systime_t chTimeNow() { return 0; }

void chSysHalt(const char* reason) { halt(reason == nullptr ? "(no reason)" : reason); }

void chMtxInit(Mutex* mp) { *mp = Mutex{}; }

void chMtxLock(Mutex* mp) {
  // Another owner can only be the main thread while a created one runs, because a thread that ends
  // holding a mutex halts.
  if (mp->owner != nullptr) halt(mp->owner == g_current ? "chMtxLockS" : "deadlock: mutex held by another thread");
  mp->owner = g_current;
  mp->next = g_current->held;
  g_current->held = mp;
}

void chMtxUnlock(Mutex* mp) {
  // After locking A then B, the list head is B, so unlocking A first halts, as does unlocking a
  // mutex the thread does not hold.
  if (g_current->held != mp) halt("chMtxUnlock");
  g_current->held = mp->next;
  mp->owner = nullptr;
  mp->next = nullptr;
}

void chEvtInit(EventSource* esp) { esp->listeners = nullptr; }

void chEvtRegisterMask(EventSource* esp, EventListener* elp, eventmask_t mask) {
  elp->thread = g_current;
  elp->mask = mask;
  elp->next = esp->listeners;
  esp->listeners = elp;
}

void chEvtBroadcast(EventSource* esp) {
  // Bits are ORed in, so two broadcasts before a read look like one.
  for (EventListener* l = esp->listeners; l != nullptr; l = l->next) l->thread->pending |= l->mask;
}

eventmask_t chEvtGetAndClearEvents(eventmask_t mask) {
  // Bits outside the mask stay pending: with 6 pending, mask 2 returns 2 and leaves 4.
  const eventmask_t m = g_current->pending & mask;
  g_current->pending &= ~m;
  return m;
}

// The firmware's halt paths end in the kernel's halt, as on the board.
namespace os {
void panic(const char* reason) { chSysHalt(reason); }
// Start-up and flash messages are not part of what a target checks.
int lowsyslog(const char*, ...) { return 0; }
}  // namespace os

extern "C" void __assert_func(const char* file, int line, const char* func, const char* expr) {
  std::fprintf(stderr, "fuzz kernel: assertion %s:%d %s: %s\n", file, line, func, expr);
  chSysHalt(expr);
}
