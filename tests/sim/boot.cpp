// Start-up and supervision of the whole firmware on the simulated board.
#include <gtest/gtest.h>

#include "sim_run.h"

using scenario::count;
using scenario::run_fast;

TEST(Boot, PrintsStartupThenOneSupervisionBlockPerSecond) {
  const auto r = run_fast(3.5);
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(r.console.find("LED: 0x"), std::string::npos);
  EXPECT_NE(r.console.find("registered at pos 0\r\n"), std::string::npos);
  EXPECT_NE(r.console.find("\r\n\r\n\r\n\r\nBooted\r\n"), std::string::npos);
  // The loop starts after the 0.3 s pause and the motor's self-test, about 1.1 s after reset:
  // cycles at about 1.1, 2.1 and 3.1 s.
  EXPECT_EQ(count(r.console, "Here is the current and voltage readings from the ADC:\r\n"), 3u);
  EXPECT_EQ(count(r.console, "Phase 2 value: "), 3u);
  // Without a node ID the node waits for an allocation: its LED layer lies above the supervision's.
  EXPECT_NE(r.log.find("LED #003110"), std::string::npos) << "waiting for a node ID";
}

TEST(Boot, UnsupportedRevisionIsFatalWithRedLed) {
  const auto r = run_fast(2.0, {"--hw-minor", "4"});
  EXPECT_EQ(r.exit_code, 4) << r.log;
  EXPECT_EQ(count(r.console, "FATAL ERROR 0\r\n"), 1u) << "logged once, however long it lasts";
  EXPECT_EQ(r.console.find("Booted"), std::string::npos);
  EXPECT_NE(r.log.find("LED #ff0000"), std::string::npos);
}

TEST(Boot, SameOptionsGiveTheSameConsoleOutput) {
  const auto a = run_fast(2.5, {"--seed", "7"});
  const auto b = run_fast(2.5, {"--seed", "7"});
  ASSERT_EQ(a.exit_code, 0);
  EXPECT_FALSE(a.console.empty());
  EXPECT_EQ(a.console, b.console);
}

TEST(Boot, ArmedWatchdogResetsTheBoardWhenReloadsAreTooRare) {
  // The supervision loop reloads once a second, the first time after the motor's self-test; a
  // 500 ms watchdog expires before that and the board starts again from reset, with virtual time
  // running on.
  const auto r = run_fast(2.2, {"--watchdog", "500"});
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(r.log.find("processor reset (watchdog)"), std::string::npos) << r.log;
  EXPECT_GE(count(r.console, "registered at pos 0\r\n"), 2u) << "started again";
}

TEST(Boot, WatchdogLongerThanTheLoopNeverFires) {
  const auto r = run_fast(3.0, {"--watchdog", "1500"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.log.find("processor reset"), std::string::npos) << r.log;
  EXPECT_EQ(count(r.console, "Booted\r\n"), 1u);
}

TEST(Options, BadValuesAreRejectedWithAMessage) {
  for (const char* bad : {"--hw-minor=x", "--pace"}) {
    const auto r = scenario::run({bad});
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_NE(r.log.find("torvin-sim:"), std::string::npos);
  }
  const auto r = scenario::run({"--pace", "slow"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.log.find("expected fast or realtime"), std::string::npos);
}
