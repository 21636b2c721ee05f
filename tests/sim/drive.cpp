// The motor on the bench: the whole firmware on the simulated board, commanded from its console,
// checked the way a bench engineer checks it, by the console's own figures and the motor trace.
// Each case runs torvin-sim once; run one with --gtest_filter=Drive.Name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "motor_trace.h"
#include "sim_run.h"

using scenario::count;
using scenario::MotorTrace;
using scenario::run_fast;

namespace {

// The console needs the firmware booted (self-test included) before a motor command counts.
constexpr const char* AFTER_BOOT = "wait 1.5\n";

struct Bench {
  scenario::Result result;
  MotorTrace trace;
};

Bench run_bench(double seconds, const std::string& script, std::vector<std::string> args = {}) {
  const std::string trace_path = scenario::temp_dir() + "/trace.csv";
  args.insert(args.end(), {"--trace", trace_path, "--trace-every", "60"});  // one row per millisecond
  scenario::Result r = run_fast(seconds, args, std::string(AFTER_BOOT) + script);
  return {r, MotorTrace(trace_path)};
}

// The figures of the n-th "stat" block (0 is the first).
struct Stat {
  double rpm = -1, duty_cycle = -1, voltage = -1, current = -1;
  int limits = -1;
};
Stat stat_block(const std::string& console, int n) {
  size_t at = 0;
  for (int i = 0; i <= n; i++) {
    at = console.find("Power V/A     ", at + 1);
    if (at == std::string::npos) return {};
  }
  Stat s;
  const char* p = console.c_str() + at + 14;
  char* end = nullptr;
  s.voltage = std::strtod(p, &end);
  s.current = std::strtod(end, nullptr);
  const size_t rpm_at = console.find("RPM/DC        ", at);
  p = console.c_str() + rpm_at + 14;
  s.rpm = std::strtod(p, &end);
  s.duty_cycle = std::strtod(end, nullptr);
  s.limits = std::atoi(console.c_str() + console.find("Active limits ", at) + 14);
  return s;
}

TEST(Drive, OpenLoopSpinsUpAndSettlesAtTheSpeedOfTheDutyCycle) {
  const auto b = run_bench(12.0, "dc arm\ndc 0.3\nwait 9\nstat\n");
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  ASSERT_GT(b.trace.size(), 10000u);
  EXPECT_NE(b.result.console.find("Duty cycle 0.3000000"), std::string::npos);

  const double commanded_s = b.trace.first_time_at_least("duty_cycle", 0.01);
  ASSERT_GT(commanded_s, 1.0);
  const double settled_rpm = b.trace.mean("rotor_rpm", 9.5, 10.5);
  const double reached_s = b.trace.first_time_at_least("rotor_rpm", 0.9 * settled_rpm);
  EXPECT_LT(reached_s - commanded_s, 5.0) << "near its speed within the spin-up timeout";
  // 0.3 of a 16 V supply on the 775 RPM/V motor with its propeller: about 3500 RPM.
  EXPECT_NEAR(settled_rpm, 3500, 175);
  EXPECT_NEAR(b.trace.mean("rotor_rpm", 7.0, 8.0), settled_rpm, 0.01 * settled_rpm) << "steady";

  const Stat s = stat_block(b.result.console, 0);
  EXPECT_NEAR(s.rpm, settled_rpm, 0.02 * settled_rpm) << "the firmware's figure matches the rotor";
  EXPECT_NEAR(s.duty_cycle, 0.3, 1e-6);
  EXPECT_EQ(s.limits, 0);
  EXPECT_NEAR(b.trace.mean("duty_cycle", 9.5, 10.5), 0.3, 0.01) << "what the bridge applies";
}

TEST(Drive, ClosedLoopReachesAndHoldsTheSpeedWithinTwoPercent) {
  const auto b = run_bench(15.0, "rpm arm\nrpm 4000\nwait 6\nstat\nrpm 8000\nwait 6\nstat\n");
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const double t1 = 1.5 + 6;  // the first stat, about
  EXPECT_NEAR(b.trace.mean("rotor_rpm", t1 - 1.0, t1), 4000, 80);
  EXPECT_NEAR(b.trace.mean("rotor_rpm", t1 + 5.0, t1 + 6.0), 8000, 160);
  EXPECT_NEAR(stat_block(b.result.console, 0).rpm, 4000, 80);
  EXPECT_NEAR(stat_block(b.result.console, 1).rpm, 8000, 160);
  EXPECT_EQ(count(b.result.console, "Unexpected stop"), 0u);
}

TEST(Drive, BeepPulsesTheIdleBridgeAndNothingWhileRunning) {
  const auto b = run_bench(6.0, "beep 1000 5000\nwait 1\ndc arm\ndc 0.3\nwait 3\nbeep 1000 100\nwait 0.5\n");
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  // A beep: no step engaged, ADC delivery off and a high side pulsing (the self-test at boot drives
  // the phases with delivery on).
  double first_pulse_s = -1, last_pulse_s = -1;
  int beep_rows_running = 0;
  const double running_from = b.trace.first_time_at_least("duty_cycle", 0.01);
  ASSERT_GT(running_from, 0);
  for (size_t r = 0; r < b.trace.size(); r++) {
    const bool pulsing = b.trace.at(r, "high_on0") + b.trace.at(r, "high_on1") + b.trace.at(r, "high_on2") > 0;
    if (b.trace.at(r, "comm_step") >= 0 || b.trace.at(r, "adc_delivery") != 0 || !pulsing) continue;
    if (b.trace.time(r) >= running_from) {
      beep_rows_running++;
      continue;
    }
    if (first_pulse_s < 0) first_pulse_s = b.trace.time(r);
    last_pulse_s = b.trace.time(r);
  }
  ASSERT_GT(first_pulse_s, 1.5);
  EXPECT_NEAR(last_pulse_s - first_pulse_s, 0.1, 0.01) << "5 s asked, 100 ms sounded: the longest a beep lasts";
  EXPECT_EQ(beep_rows_running, 0);
}

// Without a motor the spin-up never sees a crossing and ends at its timeout (1 s here). A node ID
// keeps the node from waiting for an allocation, whose LED layer would hide the supervision's.
std::string failed_starts_script(int attempts) {
  std::string script = "cfg set mot_spup_to_ms 1000\ncfg set uavcan.node.id 42\ncfg save\nreboot\nwait 2.5\ndc arm\n";
  for (int i = 0; i < attempts; i++) script += "dc 0.3\nwait 1.5\n";
  return script;
}

TEST(Drive, MotorThatNeverStartsIsBlockedAfterTheThreshold) {
  const auto b = run_bench(20.0, failed_starts_script(8), {"--fault", "disconnected"});
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const std::string& c = b.result.console;
  EXPECT_EQ(count(c, "Motor: Unexpected stop ["), 7u) << "the eighth start is refused";
  EXPECT_NE(c.find("Motor: Unexpected stop [7 of 7], below is some debug info\r\nMotor RTCTL state\r\n"), std::string::npos);
  EXPECT_NE(c.find("Motor RTCTL diag\r\n"), std::string::npos);
  EXPECT_NE(b.result.log.find("LED #ffff00"), std::string::npos) << "the supervision shows the block";
}

TEST(Drive, ZeroSetpointUnblocksTheMotor) {
  const auto b = run_bench(23.0, failed_starts_script(8) + "dc 0\nwait 1.5\ndc 0.3\nwait 1.5\n", {"--fault", "disconnected"});
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const std::string& c = b.result.console;
  const size_t unblocked = c.find("Duty cycle 0.000000000");
  ASSERT_NE(unblocked, std::string::npos);
  EXPECT_NE(c.find("Motor: Unexpected stop [1 of 7]", unblocked), std::string::npos) << "it starts again";
  EXPECT_NE(b.result.log.find("LED #000f00"), std::string::npos);
}

TEST(Drive, CurrentLimitHoldsTheInputCurrentNearTheLimit) {
  const auto b = run_bench(14.0, "cfg set mot_i_max 3\ncfg save\nreboot\nwait 2.5\ndc arm\ndc 0.6\nwait 8\nstat\n");
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const Stat s = stat_block(b.result.console, 0);
  EXPECT_TRUE(s.limits & 2) << "MOTOR_LIMIT_CURRENT in the mask";
  EXPECT_NEAR(s.current, 3.0, 0.15) << "settled at the limit; unlimited, 0.6 draws about 9 A";
  EXPECT_LT(s.duty_cycle, 0.6);
  const double t = b.trace.time(b.trace.size() - 1);
  EXPECT_NEAR(b.trace.mean("i_bus", t - 1.0, t), 3.0, 0.15) << "what the supply delivers";
}

// Full duty cycle on every preset: the speed ends where the supply and the load put it, or where
// the firmware's open-loop speed limit (1.25 x the shortest commutation period) holds it.
struct Preset {
  const char* motor;
  const char* vbus;
  int poles;
};

class DrivePreset : public testing::TestWithParam<Preset> {};

TEST_P(DrivePreset, RunsAtFullDutyCycleWithoutLosingStep) {
  const Preset p = GetParam();
  std::string script = "cfg set mot_num_poles " + std::to_string(p.poles) + "\ncfg save\nreboot\nwait 2.5\n";
  script += "dc arm\ndc 1\nwait 8\nstat\n";
  const auto b = run_bench(14.0, script, {"--motor", p.motor, "--vbus", p.vbus});
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  EXPECT_EQ(count(b.result.console, "Unexpected stop"), 0u) << b.result.console;
  const Stat s = stat_block(b.result.console, 0);
  const double t = b.trace.time(b.trace.size() - 1);
  const double rotor_rpm = b.trace.mean("rotor_rpm", t - 3.0, t - 1.0);
  EXPECT_GT(rotor_rpm, 3000);
  EXPECT_NEAR(s.rpm, rotor_rpm, 0.02 * rotor_rpm) << "commutation in step with the rotor";
}

INSTANTIATE_TEST_SUITE_P(Presets, DrivePreset, testing::Values(Preset{"a", "24", 14}, Preset{"b", "16.8", 14}, Preset{"c", "24", 28}),
                         [](const testing::TestParamInfo<Preset>& i) { return std::string(i.param.motor); });

}  // namespace
