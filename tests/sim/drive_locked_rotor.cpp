// A rotor that cannot turn, commanded from the console the way a command source does it (the duty
// cycle sent again and again): every start ends in an unexpected stop with the debug report, the
// motor is blocked after mot_stop_thres of them, and a zero setpoint unblocks it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim_run.h"

using scenario::count;
using scenario::run_fast;

namespace {

// Eight starts, each given time for its spin-up and stop. A node ID keeps the node from waiting for
// an allocation, whose LED layer would hide the supervision's colour (shown at the end of the run).
std::string locked_rotor_script(const std::string& then) {
  std::string script = "wait 1.5\ncfg set uavcan.node.id 42\ncfg save\nreboot\nwait 2.5\ndc arm\n";
  for (int i = 0; i < 8; i++) script += "dc 0.3\nwait 5\n";
  return script + then;
}

scenario::Result run_locked(double seconds, const std::string& then = "") {
  return run_fast(seconds, {"--fault", "locked-rotor"}, locked_rotor_script(then));
}

// The "zc failures" figure of the first debug report.
long first_reported_zc_failures(const std::string& console) {
  const size_t at = console.find("  zc failures ");
  if (at == std::string::npos) return -1;
  return std::strtol(console.c_str() + at + 14, nullptr, 10);
}

TEST(DriveLockedRotor, EveryStartStopsUnexpectedlyUntilTheMotorIsBlocked) {
  const scenario::Result r = run_locked(46.0);
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const std::string& c = r.console;
  EXPECT_EQ(count(c, "Motor: Unexpected stop ["), 7u) << "the eighth start is refused";
  EXPECT_NE(c.find("Motor: Unexpected stop [7 of 7], below is some debug info\r\nMotor RTCTL state\r\n"), std::string::npos);
  EXPECT_GT(first_reported_zc_failures(c), 0) << "stopped by the running commutation's failure rule, not the spin-up timeout";
  EXPECT_NE(r.log.find("LED #ffff00"), std::string::npos) << "the supervision shows the block";
}

TEST(DriveLockedRotor, ZeroSetpointUnblocks) {
  const scenario::Result r = run_locked(52.0, "dc 0\nwait 1\ndc 0.3\nwait 5\n");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const size_t unblocked = r.console.find("Duty cycle 0.000000000");
  ASSERT_NE(unblocked, std::string::npos);
  EXPECT_NE(r.console.find("Motor: Unexpected stop [1 of 7]", unblocked), std::string::npos) << "it starts again";
  EXPECT_NE(r.log.find("LED #000f00"), std::string::npos);
}

}  // namespace
