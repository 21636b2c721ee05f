// The console's motor commands typed byte by byte on the simulated console, with the motor control
// running on the simulated board and motor: what each prints and what the motor does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "console.h"
#include "console_capture.h"
#include "console_typing.h"
#include "motor/motor.h"
#include "motor/realtime/timer.h"
#include "motor_io_sim.h"
#include "motor_rig.h"
#include "plant/plant.h"
#include "platform/serial.h"
#include "vexlo_chibios/config/config.h"

using test::now_s;
using test::wait_for;
using test::wait_ms;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(text.substr(at, end - at));
  return lines;
}

class MotorCommands : public testing::Test {
 protected:
  void SetUp() override {
    test::start_console_and_parameters();
    ASSERT_EQ(motor_init(board::get_current_shunt_resistance()), 0);
    ASSERT_EQ(motor_test_hardware(), 0);
    motor_confirm_initialization();
    console_init();
    test::capture_console();
    test::type_on_console("");  // lets the start-up report drain
    test::capture_console();
  }

  // The reply lines of one typed command line (its echo checked and left out), collected until the
  // console has been quiet for quiet_ms.
  static std::vector<std::string> run(const std::string& line, uint32_t quiet_ms = 20) {
    const std::string reply = test::type_on_console(line + "\r", quiet_ms);
    EXPECT_EQ(reply.rfind(line + "\r\n", 0), 0U) << reply;
    return lines_of(reply.substr(std::min(reply.size(), line.size() + 2)));
  }
  // The command's own lines of "test", without the self-tests' reports ("Motor: ...").
  static std::vector<std::string> run_test_command() {
    std::vector<std::string> own;
    for (const std::string& line : run("test", 500)) {
      if (line.rfind("Motor: ", 0) != 0) own.push_back(line);
    }
    return own;
  }
  // Types a line without waiting for its reply (for commands that take long).
  static void type(const std::string& line) { console_host_type((line + "\r").c_str()); }

  // How long the bridge switches within the window: seconds from the first to the last high-side
  // pulse seen. A simulator event samples the switches every 50 us, so that it sees a beep too,
  // which the motor control plays while it busy-waits.
  static double bridge_active_s(double window_s) {
    struct Watch {
      sim::Event event;
      uint64_t on_ticks = 0;
      double first_s = -1, last_s = -1;
      static uint64_t high_side_ticks() {
        uint64_t sum = 0;
        for (int k = 0; k < plant::NUM_PHASES; k++) sum += sim::motor_io::high_side_on_ticks(k);
        return sum;
      }
      static void sample(void* ctx) {
        auto* w = static_cast<Watch*>(ctx);
        const uint64_t now = high_side_ticks();
        if (now != w->on_ticks) {
          if (w->first_s < 0) w->first_s = sim::now_seconds();
          w->last_s = sim::now_seconds();
          w->on_ticks = now;
        }
        sim::event_arm(w->event, sim::now() + sim::ticks_from_us(50));
      }
    } watch;
    watch.event.fn = Watch::sample;
    watch.event.ctx = &watch;
    watch.on_ticks = Watch::high_side_ticks();
    sim::event_arm(watch.event, sim::now());
    wait_ms(static_cast<unsigned>(window_s * 1000));
    sim::event_cancel(watch.event);
    return watch.first_s < 0 ? 0 : watch.last_s - watch.first_s;
  }
};

TEST_F(MotorCommands, DutyCycleNeedsArmingAndRunsThirtySeconds) {
  EXPECT_EQ(run("dc 0.3"), std::vector<std::string>{"Error: Not armed"});
  wait_ms(500);
  EXPECT_TRUE(motor_is_idle());

  EXPECT_EQ(run("dc arm"), std::vector<std::string>{"OK"});
  EXPECT_EQ(run("rpm 3000"), std::vector<std::string>{"Error: Not armed"}) << "arming dc leaves rpm disarmed";
  EXPECT_EQ(run("dc 0.1234567890123456789012345"), std::vector<std::string>{"Duty cycle 0.123456791"}) << "any length";
  EXPECT_EQ(run("dc 0.3"), std::vector<std::string>{"Duty cycle 0.300000011"});
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  const double running_at = now_s();
  wait_ms(3000);
  EXPECT_FLOAT_EQ(motor_get_duty_cycle(), 0.3F);
  EXPECT_GT(plant::sense().rotor_rpm, 1000);
  ASSERT_GT(wait_for(motor_is_idle, 40.0), 0);
  EXPECT_NEAR(now_s() - running_at, 30.0, 0.1) << "time to live of 30 s from RUNNING";
  wait_ms(100);
  EXPECT_NE(test::console_text().find("Motor: Setpoint TTL expired, stop\r\n"), std::string::npos);
}

TEST_F(MotorCommands, RpmNeedsItsOwnArmingAndClampsTheSetpoint) {
  EXPECT_EQ(run("rpm 3000"), std::vector<std::string>{"Error: Not armed"});
  EXPECT_EQ(run("rpm arm"), std::vector<std::string>{"OK"});
  EXPECT_EQ(run("dc 0.3"), std::vector<std::string>{"Error: Not armed"}) << "arming rpm leaves dc disarmed";

  EXPECT_EQ(run("rpm 70000"), std::vector<std::string>{"RPM 65535"});
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  wait_ms(3000);
  EXPECT_TRUE(motor_is_running()) << "the motor control limits it to its own maximum";

  EXPECT_EQ(run("rpm -5"), std::vector<std::string>{"RPM 0"});
  EXPECT_GE(wait_for(motor_is_idle, 0.1), 0) << "a zero setpoint stops the motor at the next control cycle";

  EXPECT_EQ(run("rpm 4000.9"), std::vector<std::string>{"RPM 4000"});
  EXPECT_EQ(run("rpm x"), std::vector<std::string>{"RPM 0"}) << "text that is no number gives 0";
  EXPECT_EQ(run("rpm 1e30"), std::vector<std::string>{"RPM 65535"});
  EXPECT_EQ(run("rpm nan"), std::vector<std::string>{"RPM 0"});
}

TEST_F(MotorCommands, SetpointCommandsWithoutArgumentsStopTheMotorAndShowTheirUsage) {
  ASSERT_EQ(run("dc arm"), std::vector<std::string>{"OK"});
  struct Case {
    const char* line;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {"dc", {"Usage:", "  dc <duty cycle>", "  dc arm"}},
      {"rpm", {"Usage:", "  rpm <RPM>", "  rpm arm"}},
      {"startstop", {"Usage:", "  startstop <number of cycles> [duty cycle = 0.1]"}},
  };
  for (const Case& c : cases) {
    run("dc 0.3");
    ASSERT_GT(wait_for(motor_is_running, 6.0), 0) << c.line;
    EXPECT_EQ(run(c.line), c.reply);
    EXPECT_TRUE(motor_is_idle()) << c.line;
  }
}

TEST_F(MotorCommands, BeepSoundsAtMostAHundredMilliseconds) {
  EXPECT_EQ(run("beep help"), std::vector<std::string>{"beep [freq_hz [duration_msec]]"});
  EXPECT_EQ(bridge_active_s(0.5), 0) << "help beeps not";

  // The bridge's pulses are too short for the simulated PWM to show the tone's frequency, so only
  // the durations are checked.
  struct Case {
    const char* line;
    double seconds;
    const char* why;
  };
  const Case cases[] = {
      {"beep 1000 5000", 0.1, "cut to 1000 ms by the motor control, to 100 ms by the power stage"},
      {"beep 1000", 0.1, "1000 Hz for 300 ms, cut to 100 ms"},
      {"beep", 0.1, "500 Hz for 300 ms, cut to 100 ms"},
      {"beep 2000 40", 0.04, "the second argument is the duration"},
  };
  for (const Case& c : cases) {
    type(c.line);
    EXPECT_NEAR(bridge_active_s(1.5), c.seconds, 0.01) << c.line << ": " << c.why;
  }
  EXPECT_TRUE(run("beep 0 300").empty());
  EXPECT_EQ(bridge_active_s(0.5), 0) << "no frequency, no beep";
}

TEST_F(MotorCommands, BeepWhileTheMotorTurnsIsIgnored) {
  run("dc arm");
  run("dc 0.2");
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  EXPECT_TRUE(run("beep 1000 300").empty());
  wait_ms(200);
  run("dc");
  ASSERT_GE(wait_for(motor_is_idle, 1.0), 0);
  EXPECT_EQ(bridge_active_s(0.5), 0) << "a request that was not served is dropped";
}

TEST_F(MotorCommands, StatShowsPowerSpeedLimitsAndFailures) {
  wait_ms(1000);  // the filters settle on the supply
  auto lines = run("stat");
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0].substr(0, 14), "Power V/A     ");
  const double volts = std::strtod(lines[0].c_str() + 14, nullptr);
  EXPECT_NEAR(volts, plant::supply_v(), 0.5);
  EXPECT_EQ(lines[0].find(' ', 14), 14U + 12U) << "value then one blank: " << lines[0];
  EXPECT_EQ(lines[1], "RPM/DC        0         0.000000000");
  EXPECT_EQ(lines[2], "Active limits 0");
  EXPECT_EQ(lines[3], "ZC failures   0");

  run("dc arm");
  run("dc 0.3");
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  wait_ms(3000);
  lines = run("stat");
  ASSERT_EQ(lines.size(), 4U);
  const long rpm = std::strtol(lines[1].c_str() + 14, nullptr, 10);
  EXPECT_NEAR(static_cast<double>(rpm), plant::sense().rotor_rpm, 0.05 * plant::sense().rotor_rpm) << lines[1];
  EXPECT_NE(lines[1].find(" 0.300000011"), std::string::npos) << lines[1];
}

TEST_F(MotorCommands, TestReportsTheBridgeAndTheMotor) {
  EXPECT_EQ(run_test_command(), (std::vector<std::string>{"Hardware test...", "OK", "Motor test...", "Connected"}));
  plant::add_fault("disconnected");
  EXPECT_EQ(run_test_command(), (std::vector<std::string>{"Hardware test...", "OK", "Motor test...", "Not connected"}));
  plant::add_fault("none");
  plant::add_fault("shorted-low-0");
  const auto lines = run_test_command();
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines.front(), "Hardware test...");
  bool failed = false;
  for (const std::string& l : lines) failed = failed || (l.rfind("FAILED ", 0) == 0 && std::atoi(l.c_str() + 7) > 0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(lines[lines.size() - 2], "Motor test...");
}

TEST_F(MotorCommands, StartStopCompletesItsCyclesOnAHealthyMotor) {
  type("startstop 3 0.2");
  wait_ms(3 * 8000 + 500);
  const std::string& console = test::console_text();
  for (int cycle = 1; cycle <= 3; cycle++) {
    EXPECT_NE(console.find("Cycle " + std::to_string(cycle) + " of 3, dc 0.200000002...\r\n"), std::string::npos) << console;
  }
  EXPECT_NE(console.find("Finished 3 cycles of 3\r\n"), std::string::npos) << console;
  EXPECT_TRUE(motor_is_idle());
}

// The spin-up is still going at the check, 3 s in (its timeout is 5 s): without a motor it sees no
// crossing at all; with the rotor locked where the plant starts it, its saliency holds the floating
// terminal on one side of the star point in some steps, which then last the whole start period, so
// the averaged period never comes down to where the spin-up may end. (Held at other angles, a rotor
// may commutate fast enough near the end of the spin-up ramp to be running at the check.)
TEST_F(MotorCommands, StartStopReportsNotRunningWhenTheMotorCannotStart) {
  for (const char* fault : {"locked-rotor", "disconnected"}) {
    plant::add_fault("none");
    plant::add_fault(fault);
    const size_t before = test::console_text().size();
    type("startstop 3 0.2");
    wait_ms(8000 + 500);
    const std::string console = test::console_text().substr(before);
    EXPECT_NE(console.find("Cycle 1 of 3, dc 0.200000002...\r\nNOT RUNNING\r\n"), std::string::npos) << fault << console;
    EXPECT_NE(console.find("Finished 0 cycles of 3\r\n"), std::string::npos) << fault << console;
    EXPECT_EQ(console.find("Cycle 2"), std::string::npos) << fault;
    run("dc");  // stops the motor that the failed cycle left with its setpoint
    wait_ms(500);
  }
}

TEST_F(MotorCommands, StartStopWithoutCyclesOnlyReports) {
  for (const char* count : {"0", "-2", "x"}) {
    EXPECT_EQ(run(std::string("startstop ") + count), std::vector<std::string>{"Finished 0 cycles of " + std::to_string(std::atoi(count))});
  }
}

TEST_F(MotorCommands, ConfigurationIsRefusedSilentlyWhileTheMotorRuns) {
  EXPECT_TRUE(run("cfg set mot_num_poles 14.5").empty());
  EXPECT_EQ(configGet("mot_num_poles"), 14.0F);
  const std::vector<std::string> updated = run("cfg set mot_num_poles 12");
  ASSERT_EQ(updated.size(), 1U);
  EXPECT_EQ(updated[0].rfind("mot_num_poles", 0), 0U);
  EXPECT_EQ(run("cfg get mot_num_poles"), updated);

  run("dc arm");
  run("dc 0.3");
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  EXPECT_TRUE(run("cfg get mot_num_poles").empty());
  EXPECT_TRUE(run("cfg set mot_num_poles 16").empty());
  EXPECT_EQ(configGet("mot_num_poles"), 12.0F);
}

TEST_F(MotorCommands, LowLevelCommandsOnlyWhileIdle) {
  const auto idle = run("m");
  ASSERT_EQ(idle.size(), 3U);
  EXPECT_EQ(idle[0].rfind("ADC raw phases:", 0), 0U);
  EXPECT_EQ(idle[1].rfind("ADC raw vtg/cur: V=", 0), 0U);
  EXPECT_EQ(idle[2], "Freewheeling");
  EXPECT_FALSE(run("md").empty());

  run("dc arm");
  run("dc 0.3");
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  EXPECT_EQ(run("m step 0.5 0 1"), std::vector<std::string>{"Unable to execute CLI command now"});
  EXPECT_TRUE(motor_is_running());
}

}  // namespace
