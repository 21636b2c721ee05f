// Logical watchdogs over the one hardware watchdog.
#include <gtest/gtest.h>

#include "board_sim.h"
#include "vexlo_chibios/watchdog/watchdog.h"

namespace {

// Checks that the hardware watchdog is reloaded only after all logical watchdogs have reported, by
// counting reloads in the simulation. The fixture creates three watchdogs and finishes their first
// period, so its tests begin with none of them marked alive and a reload count of zero. Watchdog
// state is global and watchdogInit halts once a watchdog exists, so each test needs fresh state.
// The remaining tests check the calls that must halt.
class Watchdog : public testing::Test {
 protected:
  void SetUp() override {
    watchdogInit();
    for (int i = 0; i < 3; i++) ids[i] = watchdogCreate(1000);
    // New watchdogs count as alive: the first reset completes a period and reloads.
    reloads0 = sim::iwdg_reload_count();
    watchdogReset(0);
    EXPECT_EQ(sim::iwdg_reload_count() - reloads0, 1U);
    // Taken again after the reload above, so that reloads() starts from 0 in the test body.
    reloads0 = sim::iwdg_reload_count();
  }
  uint64_t reloads() const { return sim::iwdg_reload_count() - reloads0; }
  int ids[3] = {};
  uint64_t reloads0 = 0;
};

TEST_F(Watchdog, ReloadsOnlyWhenEveryWatchdogWasReset) {
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[2], 2);
  // Five rounds from two watchdogs cannot stand in for the third, because repeated resets of one
  // watchdog count once per period.
  for (int i = 0; i < 5; i++) {
    watchdogReset(0);
    watchdogReset(1);
  }
  EXPECT_EQ(reloads(), 0U);
  watchdogReset(2);
  EXPECT_EQ(reloads(), 1U);
  // The mask was cleared: the first two alone do not reload again.
  watchdogReset(0);
  watchdogReset(1);
  EXPECT_EQ(reloads(), 1U);
  watchdogReset(2);
  EXPECT_EQ(reloads(), 2U);
}

TEST_F(Watchdog, NewWatchdogCountsAsAliveUntilTheNextReload) {
  watchdogReset(0);
  watchdogReset(1);
  // Created in the middle of a period, when only watchdog 2 is still awaited.
  const int late = watchdogCreate(500);
  watchdogReset(2);
  EXPECT_EQ(reloads(), 1U) << "the new one was alive already";
  watchdogReset(0);
  watchdogReset(1);
  watchdogReset(2);
  EXPECT_EQ(reloads(), 1U) << "after a reload it must be reset like the others";
  watchdogReset(late);
  EXPECT_EQ(reloads(), 2U);
}

TEST_F(Watchdog, ForeignIdentifiersAndZeroTimeoutsHalt) {
  // The fixture hands out 0 to 2, so 3 is the first identifier out of range.
  EXPECT_EXIT(watchdogReset(3), testing::ExitedWithCode(3), "id >= 0 && id < _num_watchdogs");
  EXPECT_EXIT(watchdogReset(-1), testing::ExitedWithCode(3), "id >= 0 && id < _num_watchdogs");
  EXPECT_EXIT(watchdogCreate(0), testing::ExitedWithCode(3), "timeout_ms > 0");
}

TEST_F(Watchdog, ThirtySecondCreationHalts) {
  // Identifiers 3 to 30 join the three of the fixture, which makes 31 watchdogs, the most that are
  // accepted.
  for (int i = 3; i < 31; i++) EXPECT_EQ(watchdogCreate(10), i);
  EXPECT_EXIT(watchdogCreate(10), testing::ExitedWithCode(3), "_num_watchdogs < MAX_WATCHDOGS");
}

TEST(WatchdogTimer, ResetBeforeStartHalts) {
  os::watchdog::Timer t;
  EXPECT_FALSE(t.isStarted());
  // The parentheses are escaped because the text is a regular expression, where bare ones would
  // form a group.
  EXPECT_EXIT(t.reset(), testing::ExitedWithCode(3), "isStarted\\(\\)");
}

TEST(WatchdogInit, SecondInitAfterACreationHalts) {
  watchdogInit();
  watchdogCreate(10000);
  // The creation made the stored timeout non-zero, and that is what the second init trips over.
  EXPECT_EXIT(watchdogInit(), testing::ExitedWithCode(3), "_wdg_timeout_ms == 0");
}

}  // namespace
