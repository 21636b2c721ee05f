// The motor timer on the simulated TIM4/TIM6: the clock against virtual time, deadlines short and
// long, absolute deadlines, re-arming and cancelling, reads across an overflow whose interrupt has
// not run, the busy-wait, and the halts on misuse.
#include <gtest/gtest.h>

#include <string>

#include "console_capture.h"
#include "motor/realtime/irq.h"
#include "motor/realtime/timer.h"
#include "motor_rig.h"
#include "platform/irq.h"
#include "platform/motor_timers.h"
#include "sim.h"

namespace {

constexpr sim::ticks_t MASTER_TICKS_PER_TIMER_TICK = 18;  // 72 MHz / 4 MHz

struct Fired {
  int count = 0;
  uint64_t timestamp_hnsec = 0;
  sim::ticks_t at = 0;
  uint64_t clock_after_spin_hnsec = 0;
};
Fired g_fired;
sim::ticks_t g_spin_in_callback = 0;  // virtual time the callback busy-waits, as a long interrupt would

}  // namespace

// Linked in place of motor_timer_callback (see unit.cmake).
namespace stand_in {
void motor_timer_callback(uint64_t timestamp_hnsec) {
  g_fired.count++;
  g_fired.timestamp_hnsec = timestamp_hnsec;
  g_fired.at = sim::now();
  if (g_spin_in_callback > 0) {
    sim::spin(g_spin_in_callback);
    g_fired.clock_after_spin_hnsec = motor_timer_hnsec();
  }
}
}  // namespace stand_in

namespace {

class MotorTimer : public testing::Test {
 protected:
  void SetUp() override {
    test::start_console_and_parameters();
    test::capture_console();
    motor_timer_init();
    g_fired = Fired{};
  }
  // Waits (as a thread) until the deadline has fired or the limit has passed.
  static void wait_fired(sim::ticks_t limit) {
    const sim::ticks_t end = sim::now() + limit;
    while (g_fired.count == 0 && sim::now() < end) chThdSleep(1);
  }
  // Arms a relative deadline and measures, in 4 MHz ticks, how long it took to fire.
  static double fire_after_ticks(int64_t delay_hnsec) {
    const sim::ticks_t t0 = sim::now();
    motor_timer_set_relative(delay_hnsec);
    // A wait in whole kernel ticks can overshoot the deadline; the callback notes its own time.
    wait_fired(sim::TICKS_PER_SECOND);
    return static_cast<double>(g_fired.at - t0) / MASTER_TICKS_PER_TIMER_TICK;
  }
};

TEST_F(MotorTimer, PrintsTheResolutionAndFollowsVirtualTime) {
  chThdSleep(MS2ST(50));
  EXPECT_NE(test::console_text().find("Motor: Timer resolution: 250 nanosec\r\n"), std::string::npos);
  const uint64_t c0 = motor_timer_hnsec();
  const sim::ticks_t t0 = sim::now();
  chThdSleep(MS2ST(300));  // across several counter overflows
  const double virtual_hnsec = static_cast<double>(sim::now() - t0) / 7.2;
  EXPECT_NEAR(static_cast<double>(motor_timer_hnsec() - c0), virtual_hnsec, 3.0);
}

TEST_F(MotorTimer, DelaysUpTo20HnsecFireAtOnceFromTheInterrupt) {
  for (const int64_t delay : {int64_t{0}, int64_t{-5}, int64_t{-1000000}, int64_t{20}}) {
    SCOPED_TRACE(delay);
    g_fired = Fired{};
    const sim::ticks_t t0 = sim::now();
    const uint64_t clock = motor_timer_hnsec();
    motor_timer_set_relative(delay);
    EXPECT_EQ(g_fired.count, 1);
    EXPECT_EQ(g_fired.at, t0);
    EXPECT_EQ(g_fired.timestamp_hnsec, clock - 2);
  }
}

TEST_F(MotorTimer, ShortDelaysProgramTheCompareAheadByTheTicksLeftAfterTheOverhead) {
  struct Case {
    int64_t delay_hnsec;
    uint16_t ticks;
  };
  for (const Case c : {Case{21, 4}, Case{30, 8}, Case{1000, 396}, Case{163849, 65535}}) {
    SCOPED_TRACE(c.delay_hnsec);
    g_fired = Fired{};
    motor_timer_set_relative(c.delay_hnsec);
    EXPECT_EQ(static_cast<uint16_t>(tim4_compare1() - tim4_counter()), c.ticks);
    EXPECT_EQ(g_fired.count, 0);
    wait_fired(sim::TICKS_PER_SECOND);
    EXPECT_EQ(g_fired.count, 1);
  }
}

TEST_F(MotorTimer, FiresAfterTheRequestedTicks) {
  // Ticks requested (delay = ticks x 2.5 hnsec + the 10 hnsec overhead) and ticks actually waited:
  // long delays go through whole counter wraps, and a remainder below 6 ticks fires early.
  struct Case {
    int64_t ticks;
    int64_t expected_ticks;
  };
  const Case cases[] = {
      {5, 5},
      {1000, 1000},
      {65535, 65535},
      {65536, 65535},                              // remainder 1: early
      {65541, 65541},                              // remainder 6: exact
      {65535 + 65536 + 3, 65535 + 65536},          // one more wrap, remainder 3: early
      {65535 + 65536 + 100, 65535 + 65536 + 100},  // one more wrap and a remainder
      {1000000, 1000000},                          // 250 ms: 14 wraps and a remainder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    g_fired = Fired{};
    const double waited = fire_after_ticks(c.ticks * 5 / 2 + 10 + (c.ticks % 2 ? 1 : 0));
    ASSERT_EQ(g_fired.count, 1);
    EXPECT_GT(waited, static_cast<double>(c.expected_ticks - 1));
    EXPECT_LE(waited, static_cast<double>(c.expected_ticks));
  }
}

TEST_F(MotorTimer, AbsoluteDeadlinesReturnTheDifferenceAndFireAtOnceWhenPast) {
  chThdSleep(MS2ST(10));
  const uint64_t now = motor_timer_hnsec();
  EXPECT_EQ(motor_timer_set_absolute(now - 1000), -1000);
  EXPECT_EQ(g_fired.count, 1);
  EXPECT_EQ(motor_timer_set_absolute(now), 0);
  EXPECT_EQ(g_fired.count, 2);

  g_fired = Fired{};
  EXPECT_EQ(motor_timer_set_absolute(now + 50000), 50000);
  EXPECT_EQ(g_fired.count, 0);
  wait_fired(sim::TICKS_PER_SECOND);
  ASSERT_EQ(g_fired.count, 1);
  // The 10 hnsec set aside for the code's own latency are not spent in the simulation.
  EXPECT_NEAR(static_cast<double>(g_fired.timestamp_hnsec + 2), static_cast<double>(now + 50000 - 10), 3.0);
}

TEST_F(MotorTimer, ReArmingReplacesTheDeadlineAndCancelDiscardsIt) {
  motor_timer_set_relative(10000);
  motor_timer_set_relative(30000);
  chThdSleep(MS2ST(2));
  EXPECT_EQ(g_fired.count, 0);
  wait_fired(sim::TICKS_PER_SECOND);
  EXPECT_EQ(g_fired.count, 1);

  g_fired = Fired{};
  motor_timer_set_relative(10000);
  motor_timer_cancel();
  chThdSleep(MS2ST(100));  // long enough for a wrap back to the old compare value
  EXPECT_EQ(g_fired.count, 0);

  // A match that happened while nothing was armed does not fire a later deadline early.
  motor_timer_set_relative(10000);
  EXPECT_EQ(g_fired.count, 0);
}

TEST_F(MotorTimer, ThreadReadsAcrossAnUnservicedOverflowAreNotBehind) {
  nvicDisableVector(IRQ_TIM6);  // the overflow interrupt cannot run: its flag stays pending
  const uint64_t c0 = motor_timer_hnsec();
  const sim::ticks_t t0 = sim::now();
  chThdSleep(MS2ST(10));
  sim::spin(sim::ticks_from_ms(7));  // now past a wrap (16.384 ms) whatever the phase was
  const double virtual_hnsec = static_cast<double>(sim::now() - t0) / 7.2;
  ASSERT_TRUE(tim6_update_flag());
  EXPECT_NEAR(static_cast<double>(motor_timer_hnsec() - c0), virtual_hnsec, 3.0);

  nvicEnableVector(IRQ_TIM6, MOTOR_IRQ_PRIORITY_MASK);  // served now
  EXPECT_FALSE(tim6_update_flag());
  EXPECT_NEAR(static_cast<double>(motor_timer_hnsec() - c0), virtual_hnsec, 3.0);
}

TEST_F(MotorTimer, ReadsInsideAPriorityZeroInterruptSeeAnOverflowItHoldsOff) {
  g_spin_in_callback = sim::ticks_from_ms(20);  // more than one counter wrap inside the interrupt
  motor_timer_set_relative(0);
  ASSERT_EQ(g_fired.count, 1);
  const double spun_hnsec = static_cast<double>(g_spin_in_callback) / 7.2;
  EXPECT_NEAR(static_cast<double>(g_fired.clock_after_spin_hnsec - (g_fired.timestamp_hnsec + 2)), spun_hnsec, 3.0);
  g_spin_in_callback = 0;
  // Once the interrupt has run, the overflow is counted once, not twice.
  const uint64_t after = motor_timer_hnsec();
  EXPECT_GE(after, g_fired.clock_after_spin_hnsec);
  EXPECT_LT(after - g_fired.clock_after_spin_hnsec, 10U);
}

TEST_F(MotorTimer, BusyWaitTakesTheDelayLessTheOverhead) {
  struct Case {
    int hnsecs;
    double min_waited_hnsec;
    double max_waited_hnsec;
  };
  // The wait polls every half microsecond of virtual time.
  for (const Case c : {Case{-3, 0, 0}, Case{0, 0, 0}, Case{10, 0, 0}, Case{110, 100, 105}, Case{10010, 10000, 10005}}) {
    SCOPED_TRACE(c.hnsecs);
    const sim::ticks_t t0 = sim::now();
    motor_timer_hndelay(c.hnsecs);
    const double waited_hnsec = static_cast<double>(sim::now() - t0) / 7.2;
    EXPECT_GE(waited_hnsec, c.min_waited_hnsec);
    EXPECT_LE(waited_hnsec, c.max_waited_hnsec);
  }
}

TEST(MotorTimerMisuse, ReadingBeforeInitHalts) {
  EXPECT_EXIT(motor_timer_hnsec(), testing::ExitedWithCode(3), "motor_timer.cpp:[0-9]+ motor_timer_hnsec: _nanosec_per_tick > 0");
}

TEST_F(MotorTimer, ReadingOrArmingWithInterruptsMaskedHalts) {
  EXPECT_EXIT(
      {
        __disable_irq();
        motor_timer_hnsec();
      },
      testing::ExitedWithCode(3), "__get_PRIMASK\\(\\) == 0");
  EXPECT_EXIT(
      {
        __disable_irq();
        motor_timer_set_relative(1000);
      },
      testing::ExitedWithCode(3), "__get_PRIMASK\\(\\) == 0");
}

TEST_F(MotorTimer, AnOverflowInterruptWithoutItsFlagHalts) {
  EXPECT_EXIT(TIM6_IRQHandler(), testing::ExitedWithCode(3), "TIM6_IRQHandler: TIMSTP->SR & TIM_SR_UIF");
}

}  // namespace
