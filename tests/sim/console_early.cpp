// Every console command typed at the first moment after a reset, when the shell already runs but
// the motor is not yet initialised: each answers sanely and the board boots as usual.
#include <gtest/gtest.h>

#include <string>

#include "sim_run.h"

namespace {

TEST(ConsoleBeforeMotorInit, EveryCommandAnswersAndTheBoardStillBoots) {
  struct Case {
    const char* line;
    const char* reply;  // what follows the echoed line
  } cases[] = {
      {"stat", "Power V/A     0.000000000 0.000000000\r\nRPM/DC        0         0.000000000\r\n"},
      {"test", "Hardware test...\r\nNot ready\r\n"},
      {"m", "Unable to execute CLI command now\r\n"},
      {"m step 0.5 0 1", "Unable to execute CLI command now\r\n"},
      {"md", "Motor RTCTL state\r\n"},
      {"dc", "Usage:\r\n  dc <duty cycle>\r\n"},
      {"rpm", "Usage:\r\n  rpm <RPM>\r\n"},
      {"startstop", "Usage:\r\n  startstop <number of cycles>"},
      {"beep", ""},
      {"vexlo_id", "product_id   : '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = scenario::run_fast(1.5, {"--can", "none"}, std::string(c.line) + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_NE(r.console.find(std::string(c.line) + "\r\n" + c.reply), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("Booted"), std::string::npos);
    EXPECT_EQ(r.console.find("PANIC"), std::string::npos);
    // The command ran before the motor had finished its initialisation (its configuration line comes later).
    EXPECT_LT(r.console.find(std::string(c.line) + "\r\n"), r.console.find("Motor: RTCTL config"));
  }
}

}  // namespace
