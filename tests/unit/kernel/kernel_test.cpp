// The simulated kernel's primitives, as the firmware relies on them: priority order, mutex priority
// inheritance, recursive locking, event waits with timeouts, interrupt masking.
#include <gtest/gtest.h>

#include <string>

#include "kernel_sim.h"
#include "platform/core.h"
#include "platform/irq.h"
#include "sim.h"
#include "vexlo_chibios/sys/mutex.h"

namespace {

std::string g_log;

THD_WORKING_AREA(wa_a, 2048);
THD_WORKING_AREA(wa_b, 2048);
THD_WORKING_AREA(wa_c, 2048);

void start(uint8_t* wa, tprio_t prio, tfunc_t fn, void* arg = nullptr) { chThdCreateStatic(wa, 2048, prio, fn, arg); }

TEST(Kernel, HigherPriorityThreadRunsFirstAndPreemptsItsCreator) {
  start(wa_a, NORMALPRIO + 1, [](void*) { g_log += "high "; });
  g_log += "creator ";
  start(wa_b, NORMALPRIO - 1, [](void*) { g_log += "low "; });
  g_log += "creator-again ";
  chThdSleep(1);
  EXPECT_EQ(g_log, "high creator creator-again low ");
}

TEST(Kernel, SleepsWakeInTickOrder) {
  start(wa_a, NORMALPRIO + 1, [](void*) {
    chThdSleep(30);
    g_log += "30 ";
  });
  start(wa_b, NORMALPRIO + 1, [](void*) {
    chThdSleep(10);
    g_log += "10 ";
  });
  const systime_t t0 = chTimeNow();
  chThdSleep(50);
  EXPECT_EQ(g_log, "10 30 ");
  EXPECT_EQ(chTimeNow() - t0, 50U);
}

::Mutex g_mtx;
tprio_t g_prio_seen_by_owner = 0;

TEST(Kernel, MutexOwnerInheritsTheWaitersPriority) {
  chMtxInit(&g_mtx);
  // Low-priority owner holds the mutex across a sleep; a high-priority thread then blocks on it; a
  // medium thread that is ready must not run before the owner has released it.
  start(wa_a, 10, [](void*) {
    chMtxLock(&g_mtx);
    g_log += "low-locked ";
    chThdSleep(20);
    g_prio_seen_by_owner = chThdGetPriority();
    g_log += "low-unlock ";
    chMtxUnlock(&g_mtx);
    g_log += "low-after ";
  });
  chThdSleep(5);
  start(wa_b, 100, [](void*) {
    chThdSleep(5);
    chMtxLock(&g_mtx);
    g_log += "high-locked ";
    chMtxUnlock(&g_mtx);
  });
  start(wa_c, 50, [](void*) {
    chThdSleep(15);  // ready in the same tick as the owner
    g_log += "medium ";
  });
  chThdSleep(100);
  EXPECT_EQ(g_prio_seen_by_owner, 100);
  EXPECT_EQ(g_log, "low-locked low-unlock high-locked medium low-after ");
}

os::Mutex g_rmtx;

TEST(Kernel, RecursiveMutexIsReleasedByTheLastUnlock) {
  g_rmtx.lock();
  g_rmtx.lock();
  start(wa_a, NORMALPRIO + 1, [](void*) {
    g_rmtx.lock();
    g_log += "other ";
    g_rmtx.unlock();
  });
  g_log += "inner ";
  g_rmtx.unlock();
  g_log += "outer ";
  g_rmtx.unlock();
  EXPECT_EQ(g_log, "inner outer other ");
}

EventSource g_source;

TEST(Kernel, EventWaitTimesOutOrReturnsTheBroadcastMask) {
  chEvtInit(&g_source);
  EventListener listener;
  chEvtRegisterMask(&g_source, &listener, 4);

  systime_t t0 = chTimeNow();
  EXPECT_EQ(chEvtWaitAnyTimeout(ALL_EVENTS, 25), 0U);
  EXPECT_EQ(chTimeNow() - t0, 25U);

  start(wa_a, NORMALPRIO - 1, [](void*) {
    chThdSleep(7);
    chEvtBroadcast(&g_source);
  });
  t0 = chTimeNow();
  EXPECT_EQ(chEvtWaitAnyTimeout(ALL_EVENTS, 1000), 4U);
  EXPECT_EQ(chTimeNow() - t0, 7U);
  EXPECT_EQ(chEvtWaitAnyTimeout(ALL_EVENTS, TIME_IMMEDIATE), 0U) << "events are cleared once returned";

  chEvtBroadcast(&g_source);
  EXPECT_EQ(chEvtWaitAnyTimeout(ALL_EVENTS, TIME_IMMEDIATE), 4U) << "a pending event returns at once";
}

int g_isr_runs = 0;

TEST(Kernel, MasksHoldInterruptsOffByPriority) {
  sim::irq_attach(IRQ_TIM4, [] { g_isr_runs++; });
  sim::irq_attach(IRQ_USART1, [] { g_isr_runs += 100; });
  nvicEnableVector(IRQ_TIM4, 0);
  nvicEnableVector(IRQ_USART1, 12);

  chSysLock();  // masks 2..15 only
  sim::irq_pend(IRQ_TIM4);
  sim::irq_pend(IRQ_USART1);
  EXPECT_EQ(g_isr_runs, 1) << "priority 0 runs inside a kernel lock";
  chSysUnlock();
  EXPECT_EQ(g_isr_runs, 101);

  __disable_irq();
  sim::irq_pend(IRQ_TIM4);
  EXPECT_EQ(g_isr_runs, 101) << "PRIMASK holds off even priority 0";
  __enable_irq();
  EXPECT_EQ(g_isr_runs, 102);
}

// The status-saving lock leaves the lock on the way out only if it entered it: from a thread, inside
// a lock section and from an interrupt (the transport heap's lock, taken wherever it allocates).
TEST(Kernel, StatusSavingLockNestsInAnyContext) {
  const syssts_t outside = chSysGetStatusAndLockX();
  EXPECT_NE(sim::basepri_level(), 0U);
  chSysRestoreStatusX(outside);
  EXPECT_EQ(sim::basepri_level(), 0U);

  chSysLock();
  const syssts_t inside = chSysGetStatusAndLockX();
  chSysRestoreStatusX(inside);
  EXPECT_NE(sim::basepri_level(), 0U) << "still inside the section taken before";
  chSysUnlock();

  static unsigned s_level_in_isr = 99;
  sim::irq_attach(IRQ_USART1, [] {
    const syssts_t sts = chSysGetStatusAndLockX();
    s_level_in_isr = sim::basepri_level();
    chSysRestoreStatusX(sts);
  });
  nvicEnableVector(IRQ_USART1, 12);
  sim::irq_pend(IRQ_USART1);
  EXPECT_NE(s_level_in_isr, 0U);
  EXPECT_EQ(sim::basepri_level(), 0U);
}

TEST(Kernel, ZeroSleepAndBadThreadsHalt) {
  EXPECT_EXIT(chThdSleep(0), testing::ExitedWithCode(3), "halted: chThdSleepS");
  EXPECT_EXIT(start(wa_a, 0, [](void*) {}), testing::ExitedWithCode(3), "halted: chThdCreateStatic");
}

}  // namespace
