// Start-up and supervision of the whole firmware on the simulated board.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "motor_trace.h"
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

TEST(Boot, RebootRequestedWhileTheMotorTurnsResetsWithinASecond) {
  const std::string trace_path = scenario::temp_dir() + "/trace.csv";
  const auto r = run_fast(6.0, {"--trace", trace_path, "--trace-every", "60"}, "wait 1.5\ndc arm\ndc 0.3\nwait 2.5\nsystime\nreboot\n");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const size_t typed_at = r.console.find("systime\r\n");
  ASSERT_NE(typed_at, std::string::npos) << r.console;
  const double typed_s = std::strtod(r.console.c_str() + typed_at + 9, nullptr) / 5000.0;
  const size_t reset_at = r.log.find("processor reset (software) at ");
  ASSERT_NE(reset_at, std::string::npos) << r.log;
  const double reset_s = std::strtod(r.log.c_str() + reset_at + 30, nullptr);
  EXPECT_GT(reset_s, typed_s);
  EXPECT_LE(reset_s - typed_s, 1.15) << "the supervision loop acts within a second, 100 ms before the reset";

  // The simulated threads take no virtual time, so the stop and the reset fall on the same instant;
  // what the trace shows is that the motor was running when the request came.
  const scenario::MotorTrace trace(trace_path);
  bool turning_when_typed = false;
  for (size_t i = 0; i < trace.size() && trace.time(i) <= typed_s; i++) {
    if (trace.time(i) > typed_s - 0.1) turning_when_typed = trace.at(i, "rotor_rpm") > 1000 && trace.at(i, "comm_step") >= 0;
  }
  EXPECT_TRUE(turning_when_typed);
  EXPECT_EQ(count(r.console, "Booted\r\n"), 2u);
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

// Each bad argument ends the run before it starts, with status 2 and one line that says why.
TEST(Options, EveryOptionChecksItsArgument) {
  const std::string dir = scenario::temp_dir();
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{"--motor", dir}, "is a directory"},
      {{"--script", dir}, "--script " + dir + ": is a directory"},
      {{"--script", dir + "/none.txt"}, "No such file or directory"},
      {{"--can", "tcp:256.1.1.1:47305"}, "cannot listen on 256.1.1.1:47305: not an address of this host"},
      {{"--duration", "1e308"}, "expected seconds from 0.000001 to 10000000"},
      {{"--duration", "1e-300"}, "expected seconds from 0.000001 to 10000000"},
      {{"--seed", "99999999999999999999999"}, "expected a whole number from 0 to 18446744073709551615"},
      {{"--seed", "-1"}, "expected a whole number from 0"},
      {{"--hw-minor", "16"}, "expected a whole number from 0 to 15"},
      {{"--flash", "/dev/null"}, "--flash /dev/null: not a regular file"},
      {{"--flash", dir}, "--flash " + dir + ": Is a directory"},
  };
  for (const auto& [args, reason] : table) {
    std::vector<std::string> full = {"--pace", "fast", "--duration", "1", "--console", "none"};
    full.insert(full.end(), args.begin(), args.end());
    const auto r = scenario::run(full);
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1] << "\n" << r.log;
    EXPECT_NE(r.log.find(reason), std::string::npos) << r.log;
    EXPECT_EQ(count(r.log, "\n"), 1u) << "one line: " << r.log;
  }
}

// Every change of the status LED is told on standard error, with what set it.
TEST(Led, ColourChangesAreToldWithTheLayerThatSetThem) {
  const auto r = run_fast(3.0);
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const char* in_order[] = {"LED pale white #0f0f0f, set by layer 0, at 0.000 s", "LED dark green #000f00, set by layer 0, at ",
                            "LED teal #003110, set by layer 1, at "};
  size_t at = 0;
  for (const char* line : in_order) {
    at = r.log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.log;
  }
  EXPECT_EQ(count(r.log, "torvin-sim: LED "), 3u) << "once per change, not per supervision cycle: " << r.log;

  const auto fatal = run_fast(2.0, {"--hw-minor", "4"});
  EXPECT_NE(fatal.log.find("LED red #ff0000, set by the emergency override"), std::string::npos) << fatal.log;
}
