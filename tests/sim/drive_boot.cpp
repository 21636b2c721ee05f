// The power-stage self-test at every boot, as seen on the console and the status LED.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim_run.h"

using scenario::count;
using scenario::run_fast;

namespace {

TEST(DriveBoot, SelfTestPassesOnAHealthyBoard) {
  const auto r = run_fast(2.5);
  ASSERT_EQ(r.exit_code, 0) << r.log;
  // Each entry is looked for on its own, so the order of the lines is not checked. Entries without
  // a line end, such as the phase 2 one, stop before text that is left unchecked.
  for (const char* line : {"Motor: Power stage test...\r\n", "Motor: Selftest phase 2: low ", "Motor: Cross phase test...\r\n",
                           "Motor: All phases are shorted, assuming the motor is connected\r\n", "Motor: Sensors test...\r\n",
                           "Motor: Raw input voltage ", "Booted\r\n"}) {
    EXPECT_NE(r.console.find(line), std::string::npos) << line << "\n" << r.console;
  }
  EXPECT_EQ(r.console.find("FAILURE"), std::string::npos);
  EXPECT_EQ(count(r.console, "Motor: Power stage test..."), 1u) << "a pass is not repeated";
}

TEST(DriveBoot, ShortedHalfBridgeEndsInFatalErrorWithRedLed) {
  const auto r = run_fast(3.0, {"--fault", "shorted-half-bridge"});
  // A non-fatal check, unlike the healthy case: with a wrong exit code the console checks below
  // still run and show how far the boot got.
  EXPECT_EQ(r.exit_code, 4) << r.log;
  EXPECT_NE(r.console.find("Motor: Selftest FAILURE at phase 0"), std::string::npos) << r.console;
  EXPECT_EQ(count(r.console, "Motor: Power stage test..."), 2u) << "a failure is confirmed by a second run";
  const size_t fatal = r.console.find("FATAL ERROR ");
  // Must stay fatal, because the next check computes a pointer from this position and npos would
  // put it outside the text.
  ASSERT_NE(fatal, std::string::npos) << r.console;
  // The label is 12 characters long, so "FATAL ERROR 3" gives 3; atoi returns 0 when no number
  // follows, which fails the check too.
  EXPECT_GT(std::atoi(r.console.c_str() + fatal + 12), 0) << "the failure count";
  EXPECT_EQ(count(r.console, "FATAL ERROR "), 1u);
  EXPECT_EQ(r.console.find("Booted"), std::string::npos) << "the node never starts";
  EXPECT_EQ(r.console.find("Here is the current"), std::string::npos) << "nor the supervision loop";
  EXPECT_NE(r.log.find("LED #ff0000"), std::string::npos);
}

TEST(DriveBoot, DisconnectedMotorStillBootsWithAHealthyBridge) {
  const auto r = run_fast(2.5, {"--fault", "disconnected"});
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(r.console.find("cross conductivity"), std::string::npos);
  EXPECT_NE(r.console.find("Booted\r\n"), std::string::npos);
}

}  // namespace
