// The PWM power stage on the simulated TIM1/TIM2 and bridge: the timing derived from the
// parameters, duty cycle to compare value, the ADC window, the drive of a step with its dead time,
// freewheeling, the manipulation states, the beeper and the halts.
#include <gtest/gtest.h>

#include <string>

#include "console_capture.h"
#include "motor/realtime/irq.h"
#include "motor/realtime/pwm.h"
#include "motor_io_sim.h"
#include "motor_rig.h"
#include "platform/core.h"
#include "platform/pwm_timers.h"

namespace {

using sim::motor_io::phase_drive;

// Fixture that starts the parameters and the console but leaves init to each test, because the
// frequency and dead time must be set before motor_pwm_init derives its timing from them. A second
// motor_pwm_init in one process halts, so the tests depend on each running in a process of its
// own. The expect_ helpers look at the simulated bridge and timer outputs, not at variables of the
// driver.
class MotorPwm : public testing::Test {
 protected:
  void SetUp() override {
    test::start_console_and_parameters();
    // Capturing starts last, so that printed() can be compared as a whole with the lines of
    // motor_pwm_init.
    test::capture_console();
  }
  // A failed ASSERT leaves only this helper; the body of the calling test still runs on.
  static void init(int frequency_hz, int dead_time_ns) {
    ASSERT_EQ(configSet("mot_pwm_hz", static_cast<float>(frequency_hz)), 0);
    ASSERT_EQ(configSet("mot_pwm_dt_ns", static_cast<float>(dead_time_ns)), 0);
    ASSERT_EQ(motor_pwm_init(), 0);
  }
  static std::string printed() {
    chThdSleep(MS2ST(100));
    return test::console_text();
  }
  // Masks interrupts around the call, since the step function is meant for interrupt context and
  // here it is called from a thread.
  static void engage(int step, int pwm_val) {
    irq_primask_disable();
    motor_pwm_set_step_from_isr(&COMMUTATION_TABLE_FORWARD[step], pwm_val);
    irq_primask_enable();
  }
  // Floating takes both conditions: the timer outputs of the phase are disabled and neither of its
  // switches conducts.
  static void expect_floating(int phase) {
    EXPECT_FALSE(phase_drive(phase).outputs_enabled) << "phase " << phase;
    EXPECT_EQ(sim::motor_io::switch_state(phase), plant::Switch::off) << "phase " << phase;
  }
  static void expect_driven(int phase, PwmMode mode, uint16_t compare) {
    chThdSleep(1);  // compare values are loaded at the next period
    const sim::motor_io::PhaseDrive d = phase_drive(phase);
    EXPECT_TRUE(d.outputs_enabled) << "phase " << phase;
    EXPECT_EQ(d.mode, mode) << "phase " << phase;
    EXPECT_EQ(d.compare, compare) << "phase " << phase;
  }
};

// The timing that each frequency and dead time give (motor_pwm_init runs once per process).
struct TimingCase {
  int hz;
  int dead_time_ns;
  const char* text;
};
// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in failure
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.hz << " Hz, " << c.dead_time_ns << " ns"; }

class MotorPwmTiming : public MotorPwm, public testing::WithParamInterface<TimingCase> {};

// At 72 MHz, 20 kHz gives a period of 3600 ticks, so the top is 3599 and the half 1800; 600 ns is
// 43.2 ticks, cut to 43; the minimum is 691 blanking + 336 sample + 1 = 1028. At 60 kHz the half
// is only 600, too short for 691 + 336, so the blanking shrinks to 600 - 336 = 264 and the minimum
// becomes the half itself.
TEST_P(MotorPwmTiming, DerivesItsTimingFromTheParameters) {
  init(GetParam().hz, GetParam().dead_time_ns);
  EXPECT_EQ(printed(), GetParam().text);
}

// The two 20 kHz cases differ only in dead time: 43 - 28 = 15 ticks less, which shortens the
// blanking from 691 to 676 and lowers the minimum from 1028 to 1013 by the same 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotorPwmTiming,
    testing::Values(TimingCase{60000, 600,
                               "Motor: PWM freq: 60000.000000000; Effective steps: 600; ADC period: 16 usec\r\n"
                               "Motor: Forcing PWM min = half = 600\r\n"
                               "Motor: ADC blanking reduced from 691 to 264 ticks due to PWM frequency being too high\r\n"
                               "Motor: PWM range [600; 1199], ADC: advance 126 ticks, blanking 264 ticks, sample 336 ticks\r\n"
                               "Motor: PWM dead time 43 ticks\r\n"},
                    TimingCase{75000, 600,
                               "Motor: PWM freq: 75000.000000000; Effective steps: 480; ADC period: 13 usec\r\n"
                               "Motor: Forcing PWM min = half = 480\r\n"
                               "Motor: ADC blanking reduced from 691 to 144 ticks due to PWM frequency being too high\r\n"
                               "Motor: PWM range [480; 959], ADC: advance 126 ticks, blanking 144 ticks, sample 336 ticks\r\n"
                               "Motor: PWM dead time 43 ticks\r\n"},
                    TimingCase{20000, 600,
                               "Motor: PWM freq: 20000.000000000; Effective steps: 1800; ADC period: 50 usec\r\n"
                               "Motor: PWM range [1028; 3599], ADC: advance 126 ticks, blanking 691 ticks, sample 336 ticks\r\n"
                               "Motor: PWM dead time 43 ticks\r\n"},
                    TimingCase{20000, 400,
                               "Motor: PWM freq: 20000.000000000; Effective steps: 1800; ADC period: 50 usec\r\n"
                               "Motor: PWM range [1013; 3599], ADC: advance 126 ticks, blanking 676 ticks, sample 336 ticks\r\n"
                               "Motor: PWM dead time 28 ticks\r\n"}),
    [](const testing::TestParamInfo<TimingCase>& i) {
      // Test names may hold only letters, digits and underscores, hence names such as
      // 60000Hz_600ns.
      return std::to_string(i.param.hz) + "Hz_" + std::to_string(i.param.dead_time_ns) + "ns";
    });

TEST_F(MotorPwm, ComputesCompareValuesFromDutyCycles) {
  init(60000, 600);
  struct Case {
    float duty_cycle;
    int pwm_val;
  };
  // Positive duty cycles spread over 600 to 1200 and are rounded: 0.9995 gives 1199.7, hence 1200,
  // while 0.999 gives 1199.4, hence 1199. Zero of either sign yields one more than the half. At 60
  // kHz the minimum equals the half, so all the negative values end at 600.
  const Case cases[] = {{0.0F, 601}, {-0.0F, 601}, {1.0F, 1200},    {0.9995F, 1200}, {0.999F, 1199},
                        {0.5F, 900}, {0.8F, 1080}, {-0.0001F, 600}, {-0.5F, 600},    {-1.0F, 600}};
  for (const Case& c : cases) EXPECT_EQ(motor_pwm_compute_pwm_val(c.duty_cycle), c.pwm_val) << c.duty_cycle;
}

TEST_F(MotorPwm, NegativeDutyCyclesReachDownToTheMinimumOnTimeAtLowFrequencies) {
  init(20000, 400);
  struct Case {
    float duty_cycle;
    int pwm_val;
  };
  // Here the half is 1800 and the minimum 1013, which leaves room below the half: -0.3 gives 1800
  // - 540 = 1260, while -0.5 would give 900 and is raised to 1013.
  for (const Case& c : {Case{0.0F, 1801}, Case{-0.3F, 1260}, Case{-0.5F, 1013}, Case{-1.0F, 1013}, Case{1.0F, 3600}}) {
    EXPECT_EQ(motor_pwm_compute_pwm_val(c.duty_cycle), c.pwm_val) << c.duty_cycle;
  }
}

TEST_F(MotorPwm, PlacesTheAdcWindowInsideTheOnTime) {
  init(60000, 600);
  EXPECT_EQ(tim2_compare2(), 264);  // freewheeling: the default placement for the half value
  struct Case {
    int pwm_val;
    uint16_t sync;
  };
  // Centred (v/2 - 126) when that clears the blanking, else at the blanking, never ending past v.
  for (const Case c : {Case{600, 264}, Case{900, 324}, Case{1200, 474}, Case{337, 1}, Case{500, 164}}) {
    engage(3, c.pwm_val);
    EXPECT_EQ(tim2_compare2(), c.sync) << c.pwm_val;
  }
}

TEST_F(MotorPwm, ACompareValueThatCannotHoldTheWindowHalts) {
  init(60000, 600);
  // 336 - 336 leaves a start of 0, one below the limit. EXPECT_EXIT runs the statement in a child
  // process, so the halt does not end the test itself.
  EXPECT_EXIT(engage(3, 336), testing::ExitedWithCode(3), "adjust_adc_sync: min_advance >= 1");
}

TEST_F(MotorPwm, DrivesAStepAsComplementaryPairWithDeadTime) {
  init(60000, 600);
  engage(3, 900);  // phase 0 positive, phase 1 negative, phase 2 floating
  expect_driven(0, PwmMode::pwm1, 900);
  // The negative phase gets the same compare value in the inverse mode, so its low side conducts
  // for 900 ticks while the high side of phase 0 does.
  expect_driven(1, PwmMode::pwm2, 900);
  expect_floating(2);

  uint64_t high0[3], low0[3];
  for (int k = 0; k < 3; k++) {
    high0[k] = sim::motor_io::high_side_on_ticks(k);
    low0[k] = sim::motor_io::low_side_on_ticks(k);
  }
  constexpr int PERIODS = 600;
  // Spinning a whole number of periods makes the averages independent of where in a period the
  // counting began.
  sim::spin(PERIODS * test::DEFAULT_PWM_PERIOD_TICKS);
  const auto per_period = [&](uint64_t now, uint64_t before) { return static_cast<double>(now - before) / PERIODS; };
  // Each edge leaves both switches of the phase off for 43 ticks.
  EXPECT_NEAR(per_period(sim::motor_io::high_side_on_ticks(0), high0[0]), 900 - 43, 1.0);
  // The low side has the rest of the 1200-tick period, 300 ticks, and loses one dead time of it.
  EXPECT_NEAR(per_period(sim::motor_io::low_side_on_ticks(0), low0[0]), 300 - 43, 1.0);
  EXPECT_NEAR(per_period(sim::motor_io::low_side_on_ticks(1), low0[1]), 900 - 43, 1.0);
  EXPECT_NEAR(per_period(sim::motor_io::high_side_on_ticks(1), high0[1]), 300 - 43, 1.0);
  EXPECT_EQ(sim::motor_io::high_side_on_ticks(2) + sim::motor_io::low_side_on_ticks(2), high0[2] + low0[2]);
}

TEST_F(MotorPwm, FreewheelingAndEmergencyLeaveEveryPhaseFloating) {
  init(60000, 600);
  engage(0, 1000);
  motor_pwm_set_freewheeling();
  for (int k = 0; k < 3; k++) expect_floating(k);
  EXPECT_EQ(tim2_compare2(), 264);

  engage(0, 1000);
  __disable_irq();  // as on the halt path
  motor_pwm_emergency();
  // The emergency stop must leave interrupts masked, or the halt path that called it could be
  // interrupted again.
  EXPECT_EQ(__get_PRIMASK(), 1U);
  __enable_irq();
  for (int k = 0; k < 3; k++) expect_floating(k);
}

TEST_F(MotorPwm, ManipulationDrivesEachPhaseAsCommanded) {
  init(60000, 600);
  const motor_pwm_phase_manip command[3] = {MOTOR_PWM_MANIP_HIGH, MOTOR_PWM_MANIP_LOW, MOTOR_PWM_MANIP_HALF};
  motor_pwm_manip(command);
  // 1080 is the compare value of duty cycle 0.8, so a phase commanded high still switches in every
  // period.
  expect_driven(0, PwmMode::pwm1, 1080);
  expect_driven(1, PwmMode::pwm1, 0);
  expect_driven(2, PwmMode::pwm1, 600);
  sim::spin(test::DEFAULT_PWM_PERIOD_TICKS / 2);
  // With compare value 0 the low side conducts throughout, so the point of the period at which
  // this is read does not matter.
  EXPECT_EQ(sim::motor_io::switch_state(1), plant::Switch::low);

  // Phases 0 and 1 were driven by the previous command, so this shows that floating switches off
  // outputs that are already on.
  const motor_pwm_phase_manip floating[3] = {MOTOR_PWM_MANIP_FLOATING, MOTOR_PWM_MANIP_FLOATING, MOTOR_PWM_MANIP_HIGH};
  motor_pwm_manip(floating);
  expect_floating(0);
  expect_floating(1);
  expect_driven(2, PwmMode::pwm1, 1080);
}

TEST_F(MotorPwm, AnInvalidManipulationHalts) {
  init(60000, 600);
  const motor_pwm_phase_manip command[3] = {MOTOR_PWM_MANIP_LOW, MOTOR_PWM_MANIP_END_, MOTOR_PWM_MANIP_LOW};
  EXPECT_EXIT(motor_pwm_manip(command), testing::ExitedWithCode(3), "[0-9]+ motor_pwm_manip: 0");
}

// Which phase got high-side pulses during one beep.
int beep_high_phase(int frequency, int duration_msec, sim::ticks_t* took = nullptr) {
  // The on-time counters are cumulative, so only their change across the beep tells which phase
  // was used. The result is the phase, -1 when no high side conducted, or -2 when several did.
  uint64_t before[3];
  for (int k = 0; k < 3; k++) before[k] = sim::motor_io::high_side_on_ticks(k);
  const sim::ticks_t t0 = sim::now();
  motor_pwm_beep(frequency, duration_msec);
  if (took != nullptr) *took = sim::now() - t0;
  int high = -1;
  for (int k = 0; k < 3; k++) {
    if (sim::motor_io::high_side_on_ticks(k) == before[k]) continue;
    if (high >= 0) return -2;  // more than one
    high = k;
  }
  return high;
}

TEST_F(MotorPwm, EveryBeepDrivesTheNextPhaseHighAndEndsFreewheeling) {
  init(60000, 600);
  motor_timer_init();
  // The beeper remembers its phase between calls; the sequence starts at 2 because nothing has
  // beeped before in this process.
  for (const int expected : {2, 0, 1, 2, 0}) EXPECT_EQ(beep_high_phase(200, 20), expected);
  for (int k = 0; k < 3; k++) expect_floating(k);
}

TEST_F(MotorPwm, BeepFrequencyAndDurationAreClamped) {
  init(60000, 600);
  motor_timer_init();
  sim::ticks_t took = 0;
  // 50 Hz for 500 ms plays as 100 Hz (5 ms half periods, 20 us pulses) for 100 ms: 20 pulses.
  const uint64_t high_before = sim::motor_io::high_side_on_ticks(2);
  EXPECT_EQ(beep_high_phase(50, 500, &took), 2);
  EXPECT_GE(took, sim::ticks_from_ms(100));
  EXPECT_LE(took, sim::ticks_from_ms(106));
  // One period at compare value 1199 keeps the high side on for 1199 - 43 ticks, so the quotient
  // counts PWM periods. A 20 us pulse lasts 1.2 periods at 60 kHz, about 24 for 20 pulses; the
  // bounds allow for pulses that begin or end within a period.
  const double pulse_periods = static_cast<double>(sim::motor_io::high_side_on_ticks(2) - high_before) / (1199 - 43);
  EXPECT_GE(pulse_periods, 19.0);
  EXPECT_LE(pulse_periods, 42.0);

  // 0 ms plays for 1 ms.
  beep_high_phase(1000, 0, &took);
  EXPECT_GE(took, sim::ticks_from_ms(1));
  EXPECT_LE(took, sim::ticks_from_ms(2));
}

TEST_F(MotorPwm, InitialisingTwiceHalts) {
  init(60000, 600);
  // The guard is the PWM top itself: it is zero until the first initialisation has set it, here to
  // 1199.
  EXPECT_EXIT(motor_pwm_init(), testing::ExitedWithCode(3), "motor/realtime/motor_pwm.cpp:[0-9]+:_pwm_top == 0");
}

}  // namespace
