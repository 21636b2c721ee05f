// The motor control on the simulated board and motor, in virtual time: start-up, open and closed
// loop, time to live, the limits, unexpected stops and the blocked state, and the self-tests.
// Each case boots the motor control once; ctest runs every case in a process of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "motor_rig.h"
#include "vexlo_chibios/config/config.h"
#include "board/board.h"
#include "console_capture.h"
#include "motor/motor.h"
#include "motor/realtime/timer.h"
#include "node/state/state.h"
#include "plant/plant.h"
#include "platform/kernel.h"
#include "sim.h"

using test::now_s;
using test::wait_for;
using test::wait_ms;

namespace {

int g_expected_stops = 0;
node::state::State g_node_state;
node::state::State* g_stop_handler_given = nullptr;

// Counts the expected stops and keeps the state pointer it was called with.
class CountingStopHandler final : public IStateAwareHandler {
 public:
  using IStateAwareHandler::IStateAwareHandler;
  void operator()(node::state::State* node_state) override {
    g_expected_stops++;
    g_stop_handler_given = node_state;
  }
};
CountingStopHandler g_stop_handler(&g_node_state);

double plant_rpm() { return plant::sense().rotor_rpm; }

size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) n++;
  return n;
}

// Steady speed of the DC-equivalent motor at this duty cycle: the mean line voltage d x Vbus
// balances the back-EMF and the resistive drop of the current that the load needs.
double predicted_rpm(double duty_cycle) {
  const plant::Motor& m = plant::motor();
  const double kt = 60.0 / (2 * M_PI * m.kv_rpm_per_v);
  const double loss_nm = kt * m.no_load_current_a;
  const double omega0 = (m.no_load_voltage_v - 2 * m.r_phase_ohm * m.no_load_current_a) / kt;
  double lo = 0, hi = 2 * M_PI * m.kv_rpm_per_v * plant::supply_v() / 60;
  for (int i = 0; i < 60; i++) {
    const double w = 0.5 * (lo + hi);
    const double torque = m.prop_k_nm_s2 * w * w + 0.5 * loss_nm + 0.5 * loss_nm * w / omega0;
    const double current = torque / kt;
    const double vbus = plant::supply_v() - m.supply_r_ohm * duty_cycle * current;
    (duty_cycle * vbus > kt * w + 2 * m.r_phase_ohm * current ? lo : hi) = w;
  }
  return lo * 60 / (2 * M_PI);
}

class MotorControl : public testing::Test {
 protected:
  struct Param {
    const char* name;
    float value;
  };

  void boot(std::initializer_list<Param> params = {}) {
    test::start_console_and_parameters();
    for (const Param& p : params) ASSERT_EQ(configSet(p.name, p.value), 0);
    ASSERT_EQ(motor_init(board::get_current_shunt_resistance()), 0);
    ASSERT_EQ(motor_test_hardware(), 0);
    motor_confirm_initialization();
    motor_set_current_ttl_expiry_handler(&g_stop_handler);
  }

  // Mean firmware and plant speed over a window.
  struct Speeds {
    double firmware_rpm, plant_rpm;
  };
  static Speeds mean_speed(double window_s) {
    Speeds sum{0, 0};
    int n = 0;
    for (double t0 = now_s(); now_s() - t0 < window_s; n++) {
      sum.firmware_rpm += motor_get_rpm();
      sum.plant_rpm += plant_rpm();
      wait_ms(10);
    }
    return {sum.firmware_rpm / n, sum.plant_rpm / n};
  }
};

TEST_F(MotorControl, OpenLoopSpinsUpAndSettlesAtThePlantsSpeed) {
  boot();
  EXPECT_EQ(motor_get_rpm(), 0U);
  EXPECT_EQ(motor_get_duty_cycle(), 0.0F);

  motor_set_duty_cycle(0.3F, 30000);
  const double spinup_s = wait_for(motor_is_running, 6.0);
  ASSERT_GT(spinup_s, 0) << "RUNNING within the spin-up timeout";
  EXPECT_LT(spinup_s, 5.0);

  wait_ms(3000);
  const Speeds s = mean_speed(1.0);
  EXPECT_NEAR(s.firmware_rpm, s.plant_rpm, 0.02 * s.plant_rpm) << "the firmware measures the plant's speed";
  EXPECT_NEAR(s.plant_rpm, predicted_rpm(0.3), 0.10 * predicted_rpm(0.3));
  EXPECT_FLOAT_EQ(motor_get_duty_cycle(), 0.3F);
  EXPECT_EQ(motor_get_limit_mask(), 0);
  EXPECT_EQ(motor_get_zc_failures_since_start(), 0U);
}

TEST_F(MotorControl, LargeDutyCycleStepsRampAndSmallOnesJump) {
  boot();
  motor_set_duty_cycle(0.3F, 30000);
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  wait_ms(2000);

  motor_set_duty_cycle(0.6F, 30000);
  wait_ms(30);
  const float after_30ms = motor_get_duty_cycle();
  EXPECT_GT(after_30ms, 0.3F + 0.05F);
  EXPECT_LT(after_30ms, 0.3F + 0.2F) << "at most 5 per second, about 0.15 in 30 ms";
  EXPECT_TRUE(motor_get_limit_mask() & MOTOR_LIMIT_ACCEL);
  ASSERT_GT(wait_for([] { return motor_get_duty_cycle() == 0.6F; }, 1.0), 0);

  wait_ms(500);
  motor_set_duty_cycle(0.62F, 30000);
  wait_ms(15);
  EXPECT_FLOAT_EQ(motor_get_duty_cycle(), 0.62F) << "within 9 % of the mean: applied at once";
  EXPECT_FALSE(motor_get_limit_mask() & MOTOR_LIMIT_ACCEL);
}

// At 20 kHz the shortest commutation period is 4000 hnsec: from 1.25 times that period down, the
// open-loop duty cycle is held on a line from 0 at a quarter of it to 0.75 at the period itself.
TEST_F(MotorControl, OpenLoopSpeedLimitHoldsTheDutyCycleOnALineOfTheCommutationPeriod) {
  boot({{"mot_pwm_hz", 20000}});
  constexpr float LIMIT_HNSEC = 4000;
  motor_set_duty_cycle(0.8F, 30000);
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  wait_ms(3000);
  EXPECT_TRUE(motor_get_limit_mask() & MOTOR_LIMIT_RPM);
  const float duty_cycle = motor_get_duty_cycle();
  const unsigned rpm = motor_get_rpm();
  EXPECT_GT(rpm, comm_period_to_rpm(static_cast<uint32_t>(LIMIT_HNSEC * 5 / 4))) << "inside the limited range";
  const float comm_period = 1200000000.0F / (6 * 14) / static_cast<float>(rpm);
  EXPECT_NEAR(duty_cycle, (comm_period - LIMIT_HNSEC / 4) / LIMIT_HNSEC, 0.01F) << rpm;

  motor_set_duty_cycle(0.3F, 30000);
  wait_ms(2000);
  EXPECT_FLOAT_EQ(motor_get_duty_cycle(), 0.3F);
  EXPECT_FALSE(motor_get_limit_mask() & MOTOR_LIMIT_RPM) << "a setpoint below the line is applied as it is";
}

TEST_F(MotorControl, LowDutyCycleIsRaisedToTheLowestVoltageAndZeroStopsAsExpected) {
  boot();
  motor_set_duty_cycle(0.3F, 30000);
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  wait_ms(1000);
  motor_set_duty_cycle(0.05F, 30000);
  wait_ms(500);
  float voltage = 0;
  motor_get_input_voltage_current(&voltage, nullptr);
  EXPECT_NEAR(motor_get_duty_cycle(), configGet("mot_v_min") / voltage, 0.01F) << "mot_v_min over the input voltage";
  EXPECT_TRUE(motor_is_running());

  motor_set_duty_cycle(0.0F, 30000);
  ASSERT_GT(wait_for(motor_is_idle, 0.1), 0);
  EXPECT_EQ(motor_get_duty_cycle(), 0.0F);
  EXPECT_EQ(g_expected_stops, 1) << "a zero setpoint is an expected stop";
  EXPECT_EQ(g_stop_handler_given, &g_node_state) << "the handler is given its own state";

  motor_stop();
  EXPECT_EQ(g_expected_stops, 2) << "so is motor_stop, running or not";
}

TEST_F(MotorControl, ClosedLoopHoldsTheSpeedWithinTwoPercent) {
  boot();
  struct Case {
    unsigned setpoint, expected;
  };
  const Case cases[] = {{4000, 4000}, {8000, 8000}, {300, 1000}};  // below mot_rpm_min: raised to it
  for (const Case& c : cases) {
    motor_set_rpm(c.setpoint, 30000);
    wait_ms(5000);
    const Speeds s = mean_speed(1.0);
    EXPECT_NEAR(s.plant_rpm, c.expected, 0.02 * c.expected) << c.setpoint;
    EXPECT_NEAR(s.firmware_rpm, c.expected, 0.02 * c.expected) << c.setpoint;
    EXPECT_TRUE(motor_is_running());
  }
}

TEST_F(MotorControl, ClosedLoopOutputSaturatesAndRecoversWithoutWindup) {
  boot({{"mot_i_max", 60}});     // no current limit in the way
  motor_set_rpm(100000, 30000);  // above the firmware's speed limit
  wait_ms(4000);
  EXPECT_FLOAT_EQ(motor_get_duty_cycle(), 1.0F) << "saturated";
  motor_set_rpm(4000, 30000);
  // A wound-up integrator would hold full duty for seconds; a frozen one lets go at once.
  const double settle_s = wait_for([] { return std::fabs(plant_rpm() - 4000) < 80; }, 3.0);
  EXPECT_GT(settle_s, 0);
  EXPECT_LT(settle_s, 2.0);
}

TEST_F(MotorControl, TimeToLiveStopsHalfASecondAfterRunningAndCallsTheHandler) {
  boot();
  test::capture_console();
  motor_set_duty_cycle(0.3F, 500);
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  const double running_at = now_s();
  ASSERT_GT(wait_for(motor_is_idle, 2.0), 0);
  EXPECT_NEAR(now_s() - running_at, 0.5, 0.02) << "spin-up time is not charged";
  EXPECT_EQ(g_expected_stops, 1);
  wait_ms(100);  // the UART's time for the line
  EXPECT_NE(test::console_text().find("Motor: Setpoint TTL expired, stop\r\n"), std::string::npos);
  EXPECT_FALSE(motor_is_blocked());
}

// On the board, interrupts delay some wake-ups of the control thread by microseconds, so its cycles
// are a little shorter or longer than a whole millisecond. Here an interrupt above the kernel tick
// holds off every other tick by 3 us: cycles of 1 ms alternate 3 us long and short, and the time
// to live must still run down by the time that passed.
TEST_F(MotorControl, TimeToLiveRunsDownWithTheTimeThatPassedWhenCyclesJitter) {
  constexpr int JITTER_IRQ = 40;  // a line nothing else uses
  static sim::Event s_jitter;
  sim::irq_attach(JITTER_IRQ, [] { sim::spin(sim::ticks_from_us(3)); });
  sim::irq_enable(JITTER_IRQ, 3);
  s_jitter.fn = [](void*) {
    sim::irq_pend(JITTER_IRQ);
    sim::event_arm(s_jitter, s_jitter.when + 2 * sim::TICKS_PER_KERNEL_TICK);
  };
  boot();
  constexpr sim::ticks_t TWO_TICKS = 2 * sim::TICKS_PER_KERNEL_TICK;
  sim::event_arm(s_jitter, (sim::now() / TWO_TICKS + 1) * TWO_TICKS - 1);  // just before an even tick
  motor_set_duty_cycle(0.3F, 500);
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  const double running_at = now_s();
  ASSERT_GT(wait_for(motor_is_idle, 2.0), 0);
  EXPECT_NEAR(now_s() - running_at, 0.5, 0.02) << "whole milliseconds alone would charge every other cycle nothing";
  sim::event_cancel(s_jitter);
}

TEST_F(MotorControl, RepeatedFailedStartsBlockTheMotorAndAZeroSetpointUnblocks) {
  // Without a motor no crossing is ever seen: every start ends at the spin-up timeout.
  boot({{"mot_spup_to_ms", 1000}});
  plant::add_fault("disconnected");
  test::capture_console();

  int attempts = 0;
  while (!motor_is_blocked() && attempts < 200) {
    motor_set_duty_cycle(0.3F, 1000);  // the command source keeps sending
    wait_ms(100);
    attempts++;
  }
  ASSERT_TRUE(motor_is_blocked());
  EXPECT_NEAR(attempts, 7 * 11, 14) << "seven starts of a second each, with the restart after a stop";
  wait_ms(300);
  const std::string& console = test::console_text();
  EXPECT_EQ(count_of(console, "Motor: Unexpected stop ["), 7U);
  EXPECT_NE(console.find("Motor: Unexpected stop [7 of 7], below is some debug info\r\nMotor RTCTL state\r\n"), std::string::npos);
  EXPECT_NE(console.find("Motor RTCTL diag\r\n"), std::string::npos);
  EXPECT_EQ(g_expected_stops, 0);

  motor_set_duty_cycle(0.3F, 1000);
  wait_ms(100);
  EXPECT_TRUE(motor_is_idle()) << "no start while blocked";

  motor_set_duty_cycle(-0.2F, 1000);
  EXPECT_FALSE(motor_is_blocked()) << "clamped to 0, which unblocks";
}

TEST_F(MotorControl, LosingTheMotorWhileRunningStopsByTheZeroCrossFailureRule) {
  boot();
  motor_set_duty_cycle(0.3F, 30000);
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  wait_ms(1000);
  test::capture_console();
  plant::Faults faults;
  faults.disconnected = true;
  plant::set_faults(faults);
  ASSERT_GT(wait_for(motor_is_idle, 1.0), 0);
  wait_ms(50);
  EXPECT_NE(test::console_text().find("Motor: Unexpected stop [1 of 7]"), std::string::npos);
  EXPECT_GT(motor_get_zc_failures_since_start(), 100U);
}

TEST_F(MotorControl, CurrentLimitHoldsTheFilteredInputCurrentNearTheLimit) {
  constexpr float LIMIT_A = 3.0F;
  boot({{"mot_i_max", LIMIT_A}});
  motor_set_duty_cycle(0.6F, 30000);
  ASSERT_GT(wait_for(motor_is_running, 6.0), 0);
  wait_ms(6000);
  float current_sum = 0;
  int limited = 0;
  for (int i = 0; i < 100; i++) {
    float current = 0;
    motor_get_input_voltage_current(nullptr, &current);
    current_sum += current;
    limited += (motor_get_limit_mask() & MOTOR_LIMIT_CURRENT) ? 1 : 0;
    wait_ms(10);
  }
  // The limiter integrates the excess current, so it settles at the limit (unlimited, this duty
  // cycle draws about 9 A).
  EXPECT_NEAR(current_sum / 100, LIMIT_A, 0.05F * LIMIT_A);
  EXPECT_GT(limited, 50);
  EXPECT_LT(motor_get_duty_cycle(), 0.6F);
}

TEST_F(MotorControl, SelfTestsPassOnAHealthyBoardAndFindFaults) {
  boot();
  EXPECT_EQ(motor_test_motor(), 0) << "a motor is connected";

  test::capture_console();
  plant::add_fault("shorted-low-0");
  EXPECT_GT(motor_test_hardware(), 0);
  EXPECT_NE(test::console_text().find("Motor: Selftest FAILURE at phase 0"), std::string::npos);

  plant::add_fault("none");
  plant::add_fault("disconnected");
  EXPECT_EQ(motor_test_hardware(), 0) << "no motor: no cross conductivity, still a healthy bridge";
  EXPECT_GT(motor_test_motor(), 0);
}

// A spin-up whose first crossing already ends it (start period at the commutation-period limit, no
// voltage ramp): the control cycle that sees RUNNING first read its commutation period while the
// spin-up had none yet, and must not take the running motor for a stopped one and start it again.
TEST_F(MotorControl, SpinUpEndingAtItsFirstCrossingKeepsRunning) {
  boot({{"mot_comm_per_max", 10000}, {"mot_spup_st_cp", 10000}, {"mot_spup_vramp_t", 0}});
  motor_set_duty_cycle(0.3F, 30000);
  ASSERT_GT(wait_for(motor_is_running, 2.0), 0);
  int stopped_ms = 0;
  for (int i = 0; i < 2000; i++) {
    stopped_ms += motor_is_running() ? 0 : 1;
    wait_ms(1);
  }
  EXPECT_EQ(stopped_ms, 0);
  EXPECT_GT(motor_get_rpm(), 2000U);
}

TEST_F(MotorControl, ComputesMechanicalRpmFromTheCommutationPeriod) {
  boot();
  EXPECT_EQ(comm_period_to_rpm(1000), 14285U);
  EXPECT_EQ(comm_period_to_rpm(0), 0U);
  EXPECT_EQ(comm_period_to_rpm(1328), 10757U) << "the speed limit at 60 kHz";
}

}  // namespace
