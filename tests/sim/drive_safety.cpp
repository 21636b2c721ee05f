// The drive in the states that burn bridges: a rotor turned backwards or forwards by an outside
// torque when a start is asked, a stop in the spin-up, a locked rotor, full duty against a load,
// speed mode at its lowest setpoint, and the debug report while running. Each case runs torvin-sim
// once with a trace of every PWM period and judges it by what the bridge and the supply carried.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim_run.h"

using scenario::count;
using scenario::run_fast;

namespace {

constexpr const char* AFTER_BOOT = "wait 1.5\n";
constexpr double COMMAND_S = 1.5;         // when the first command after the boot is typed
constexpr double CURRENT_LIMIT_A = 20.0;  // mot_i_max

// One row of a full-rate trace, by column name.
class Row {
 public:
  Row(const std::vector<std::string>& names, const std::vector<double>& values) : names_(names), values_(values) {}
  double operator[](const char* name) const {
    for (size_t i = 0; i < names_.size(); i++) {
      if (names_[i] == name) return values_[i];
    }
    ADD_FAILURE() << "no trace column " << name;
    return NAN;
  }
  double time() const { return values_[0]; }
  double peak_phase_current() const {
    return std::fmax(std::fabs((*this)["i_phase0"]), std::fmax(std::fabs((*this)["i_phase1"]), std::fabs((*this)["i_phase2"])));
  }
  bool driven() const { return (*this)["comm_step"] >= 0; }

 private:
  const std::vector<std::string>& names_;
  const std::vector<double>& values_;
};

// A full-rate trace is far too large to keep: it is read once, row by row.
void for_each_row(const std::string& path, const std::function<void(const Row&)>& visit) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> names;
  if (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) names.push_back(cell);
  }
  std::vector<double> values(names.size());
  while (std::getline(in, line)) {
    const char* p = line.c_str();
    size_t n = 0;
    for (; n < values.size() && *p != '\0'; n++) {
      char* end = nullptr;
      values[n] = std::strtod(p, &end);
      p = (*end == ',') ? end + 1 : end;
    }
    if (n == values.size()) visit(Row(names, values));
  }
}

struct Bench {
  scenario::Result result;
  std::string trace;
};

Bench run_bench(double seconds, const std::string& script, std::vector<std::string> args = {}) {
  const std::string trace = scenario::temp_dir() + "/trace.csv";
  args.insert(args.end(), {"--trace", trace});
  return {run_fast(seconds, args, std::string(AFTER_BOOT) + script), trace};
}

// What a window of the trace carried.
struct Window {
  double from_s, to_s;
  double peak_phase_a = 0;
  double mean_supply_a = 0;
  double mean_rpm = 0;
  double min_rpm = INFINITY;
  double last_driven_s = -1;
  double max_mean_supply_20ms_a = 0;  // the supply current's highest mean over 20 ms
};

Window measure(const std::string& trace, double from_s, double to_s) {
  Window w{from_s, to_s};
  double supply_sum = 0, rpm_sum = 0;
  long n = 0;
  double bucket_sum = 0, bucket_from = from_s;
  long bucket_n = 0;
  for_each_row(trace, [&](const Row& r) {
    if (r.time() < from_s || r.time() >= to_s) return;
    w.peak_phase_a = std::fmax(w.peak_phase_a, r.peak_phase_current());
    supply_sum += r["i_bus"];
    rpm_sum += r["rotor_rpm"];
    w.min_rpm = std::fmin(w.min_rpm, r["rotor_rpm"]);
    if (r.driven()) w.last_driven_s = r.time();
    n++;
    if (r.time() >= bucket_from + 0.02) {
      if (bucket_n > 0) w.max_mean_supply_20ms_a = std::fmax(w.max_mean_supply_20ms_a, bucket_sum / bucket_n);
      bucket_sum = 0;
      bucket_n = 0;
      bucket_from = r.time();
    }
    bucket_sum += r["i_bus"];
    bucket_n++;
  });
  if (n > 0) {
    w.mean_supply_a = supply_sum / n;
    w.mean_rpm = rpm_sum / n;
  }
  return w;
}

double first_driven_s(const std::string& trace, double from_s) {
  double first = -1;
  for_each_row(trace, [&](const Row& r) {
    if (first < 0 && r.time() >= from_s && r.driven()) first = r.time();
  });
  return first;
}

// The figure after a "stat" label of the n-th stat block (0 is the first), the second one with
// second = true.
double stat_figure(const std::string& console, const char* label, int n = 0, bool second = false) {
  size_t at = 0;
  for (int i = 0; i <= n; i++) {
    at = console.find(label, at + 1);
    if (at == std::string::npos) return NAN;
  }
  char* end = nullptr;
  const double first = std::strtod(console.c_str() + at + std::strlen(label), &end);
  return second ? std::strtod(end, nullptr) : first;
}

// An outside drive holds the rotor at spin_rpm (negative: the reverse table's way); the commanded
// direction is the forward one, or the reverse one with ctl_dir 1 (set first, with a restart).
struct Turning {
  const char* name;
  int spin_rpm;
  bool reversed;
};

double command_time_s(const Turning& t) { return COMMAND_S + (t.reversed ? 2.5 : 0.0); }
std::string turning_name(const testing::TestParamInfo<Turning>& i) { return i.param.name; }

// "dc 0.3" with the rotor turning, then the commands given, for this long after the "dc 0.3".
Bench run_turning(const Turning& t, double seconds, const std::string& then) {
  const std::string setup = t.reversed ? "cfg set ctl_dir 1\ncfg save\nreboot\nwait 2.5\n" : "";
  return run_bench(command_time_s(t) + seconds, setup + "dc arm\ndc 0.3\n" + then, {"--spin", std::to_string(t.spin_rpm)});
}

class DriveBackwards : public testing::TestWithParam<Turning> {};

TEST_P(DriveBackwards, StartWaitsWhileTheRotorTurnsAgainstTheCommandedDirection) {
  const Turning t = GetParam();
  const double command_s = command_time_s(t);
  const auto b = run_turning(t, 2.5, "wait 1.5\nstat\nmd\n");
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const Window w = measure(b.trace, command_s, command_s + 2.5);
  EXPECT_EQ(w.last_driven_s, -1) << "the bridge is never driven against the rotor";
  EXPECT_LT(w.peak_phase_a, 1.0);
  EXPECT_NEAR(w.mean_rpm, t.spin_rpm, 100);
  const std::string& c = b.result.console;
  EXPECT_EQ(stat_figure(c, "RPM/DC        "), 0) << "no speed it does not have";
  EXPECT_EQ(static_cast<int>(stat_figure(c, "Active limits ")) & 8, 8) << "the wait shows as a limit";
  EXPECT_NE(c.find("Motor: Start waits, the rotor turns against the commanded direction"), std::string::npos) << c;
  EXPECT_EQ(count(c, "Unexpected stop"), 0u) << "waiting is no failed start";
}

INSTANTIATE_TEST_SUITE_P(Directions, DriveBackwards, testing::Values(Turning{"forward", -2000, false}, Turning{"reversed", 2000, true}),
                         turning_name);

// The duty cycle asked matches neither speed.
class DriveCatch : public testing::TestWithParam<Turning> {};

TEST_P(DriveCatch, StartsInStepWithATurningRotorWithoutABrakingBurst) {
  const Turning t = GetParam();
  const double command_s = command_time_s(t);
  const auto b = run_turning(t, 2.0, "wait 1.5\nstat\n");
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const double start_s = first_driven_s(b.trace, command_s);
  ASSERT_GT(start_s, 0);
  EXPECT_LT(start_s - command_s, 0.02) << "no open-loop spin-up to wait for";
  const Window catching = measure(b.trace, start_s, start_s + 0.02);
  EXPECT_LT(catching.peak_phase_a, CURRENT_LIMIT_A) << "the spin-up's low duty cycle braked it with 45-93 A";
  EXPECT_GT(std::fabs(catching.mean_rpm), 0.97 * std::abs(t.spin_rpm));
  const std::string& c = b.result.console;
  EXPECT_EQ(count(c, "Unexpected stop"), 0u) << c;
  const double rpm = std::abs(t.spin_rpm);
  EXPECT_NEAR(stat_figure(c, "RPM/DC        "), rpm, 0.03 * rpm) << "running in step with the rotor";
}

INSTANTIATE_TEST_SUITE_P(Speeds, DriveCatch,
                         testing::Values(Turning{"at3000", 3000, false}, Turning{"at6000", 6000, false},
                                         Turning{"reversed3000", -3000, true}),
                         turning_name);

TEST(DriveSafety, ZeroSetpointInTheSpinUpFreewheelsWithinOneControlCycle) {
  const auto b = run_bench(3.0, "dc arm\ndc 0.3\nwait 0.5\ndc 0\n", {"--fault", "locked-rotor"});
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const double zero_typed_s = COMMAND_S + 0.5;
  ASSERT_GT(first_driven_s(b.trace, COMMAND_S), 0) << "the spin-up began";
  const Window w = measure(b.trace, COMMAND_S, 3.0);
  EXPECT_GT(w.last_driven_s, zero_typed_s - 0.1);
  // The line takes about 0.3 ms to type; one control cycle is at most 10 ms.
  EXPECT_LT(w.last_driven_s, zero_typed_s + 0.011) << "the bridge was driven 2.6 s longer, until the spin-up ended";
  EXPECT_EQ(count(b.result.console, "Unexpected stop"), 0u);
}

TEST(DriveSafety, LockedRotorIsFoundOutAtTheHandOverAndNeverSeesTwiceTheCurrentLimit) {
  const auto b = run_bench(12.0, "dc arm\ndc 0.3\nwait 5\ndc 0.3\nwait 5\n", {"--fault", "locked-rotor"});
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const std::string& c = b.result.console;
  EXPECT_EQ(count(c, "Motor: False synchronisation (back-EMF "), 2u) << c;
  EXPECT_EQ(count(c, "Motor: Unexpected stop ["), 2u) << "it counts toward blocking";
  const Window w = measure(b.trace, COMMAND_S, 12.0);
  EXPECT_LT(w.peak_phase_a, 2 * CURRENT_LIMIT_A) << "45 A, once the running duty cycle was applied";
  for (const double attempt_s : {COMMAND_S, COMMAND_S + 5}) {
    const Window a = measure(b.trace, attempt_s, attempt_s + 5);
    EXPECT_LT(a.last_driven_s - attempt_s, 3.5) << "the attempt at " << attempt_s << " s ends with the spin-up ramp";
  }
}

TEST(DriveSafety, CurrentLimitSettlesAtTheLimitAtFullDutyAgainstALoad) {
  const auto b = run_bench(6.0, "dc arm\ndc 1\nwait 4\nstat\n", {"--spin", "2000"});
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const Window ramp = measure(b.trace, COMMAND_S, 3.0);
  EXPECT_LT(ramp.max_mean_supply_20ms_a, 2 * CURRENT_LIMIT_A) << "no overshoot beyond twice the limit";
  const Window steady = measure(b.trace, 4.5, 5.5);
  EXPECT_LT(steady.mean_supply_a, 1.05 * CURRENT_LIMIT_A) << "24.2 A with the proportional limiter";
  EXPECT_GT(steady.mean_supply_a, 0.95 * CURRENT_LIMIT_A) << "and not far below it";
  EXPECT_EQ(static_cast<int>(stat_figure(b.result.console, "Active limits ")) & 2, 2);
}

TEST(DriveSafety, InputCurrentReadingIsTheTrueMeanAtFullDutyOnAFreeMotor) {
  const auto b = run_bench(7.0, "cfg set mot_i_max 40\ncfg save\nreboot\nwait 2.5\ndc arm\ndc 1\nwait 2.5\nstat\n");
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const double read_a = stat_figure(b.result.console, "Power V/A     ", 0, true);
  const double stat_s = 1.5 + 2.5 + 2.5;  // about
  const Window w = measure(b.trace, stat_s - 0.5, stat_s);
  ASSERT_GT(w.mean_supply_a, 15.0) << "full duty draws about 21 A";
  EXPECT_NEAR(read_a, w.mean_supply_a, 0.02 * w.mean_supply_a) << "the samples before the crossing read 5-12 % low";
}

// Speed mode from standstill at the lowest setpoint: the hand-over from the spin-up must not brake
// a light rotor out of step.
struct Preset {
  const char* motor;
  const char* vbus;
  int poles;
};

class DriveLowRpm : public testing::TestWithParam<Preset> {};

TEST_P(DriveLowRpm, SpeedModeStartHoldsTheLowestSetpoint) {
  const Preset p = GetParam();
  std::string script = "cfg set mot_num_poles " + std::to_string(p.poles) + "\ncfg save\nreboot\nwait 2.5\n";
  script += "rpm arm\nrpm 1000\nwait 5\nstat\n";
  const auto b = run_bench(10.0, script, {"--motor", p.motor, "--vbus", p.vbus});
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  const std::string& c = b.result.console;
  EXPECT_EQ(count(c, "Unexpected stop"), 0u) << c;
  const Window w = measure(b.trace, 8.5, 9.5);
  EXPECT_NEAR(w.mean_rpm, 1000, 50);
  EXPECT_NEAR(stat_figure(c, "RPM/DC        "), w.mean_rpm, 0.03 * w.mean_rpm) << "in step with the rotor";
}

INSTANTIATE_TEST_SUITE_P(Presets, DriveLowRpm, testing::Values(Preset{"a", "24", 14}, Preset{"b", "16.8", 14}, Preset{"c", "24", 28}),
                         [](const testing::TestParamInfo<Preset>& i) { return std::string(i.param.motor); });

// The debug report takes some 80 ms to send at 115200 bit/s. Asked for in the middle of a duty
// cycle ramp, it must not hold the ramp: the bridge's duty cycle keeps changing every cycle.
TEST(DriveSafety, DebugReportWhileRunningDoesNotStallTheControlLoop) {
  const auto b = run_bench(5.0, "dc arm\ndc 0.3\nwait 2.5\ndc 0.9\nmd\nwait 0.5\n");
  ASSERT_EQ(b.result.exit_code, 0) << b.result.log;
  ASSERT_NE(b.result.console.find("Motor RTCTL diag"), std::string::npos);
  const double ramp_from_s = COMMAND_S + 2.5;
  double last_change_s = -1, last_duty = -1, longest_hold_s = 0, ramp_end_s = -1;
  for_each_row(b.trace, [&](const Row& r) {
    if (r.time() < ramp_from_s || ramp_end_s > 0) return;
    const double duty = r["duty_cycle"];
    if (last_duty >= 0 && duty != last_duty) {
      if (last_change_s > 0) longest_hold_s = std::fmax(longest_hold_s, r.time() - last_change_s);
      last_change_s = r.time();
    }
    last_duty = duty;
    if (duty >= 0.89) ramp_end_s = r.time();
  });
  ASSERT_GT(ramp_end_s, 0) << "the ramp reached the setpoint";
  EXPECT_LT(longest_hold_s, 0.02) << "the report held the control loop for 47-75 ms";
}

}  // namespace
