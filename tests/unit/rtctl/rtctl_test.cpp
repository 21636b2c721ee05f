// The commutation control driven step by step: the test plays the motor timer and the ADC, calling
// the two interrupt entry points from a priority-0 interrupt with crafted times and phase voltages
// while virtual time stands still, and reads the outcome from the state and the debug report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "console_capture.h"
#include "motor/realtime/adc.h"
#include "motor/realtime/api.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "motor_io_sim.h"
#include "motor_rig.h"
#include "platform/kernel.h"
#include "platform/pwm_timers.h"
#include "sim.h"
#include "vexlo_chibios/config/config.h"

namespace {

// A line the firmware does not use; the harness runs its jobs there, at the motor's priority.
constexpr int HARNESS_IRQ = 0;
constexpr int NEUTRAL = 1000;           // raw star-point estimate of every crafted sample
constexpr uint32_t STEP_HNSEC = 20000;  // commutation period once spun up (2 ms), unless a test changes it
constexpr uint32_t SAMPLE_HNSEC = 166;  // ADC sampling period at 60 kHz
constexpr uint32_t BLANK_HNSEC = 400;   // mot_blank_usec
constexpr unsigned ZC_FAILURES_MAX = 100;

void (*g_job)(void*) = nullptr;
void* g_job_ctx = nullptr;

// The job may arm the motor timer; the harness plays the timer itself, so it disarms it again
// before the deadline interrupt gets its turn.
void harness_handler() {
  g_job(g_job_ctx);
  motor_timer_cancel();
}

template <typename F>
void in_motor_isr(F&& job) {
  using Job = std::remove_reference_t<F>;
  g_job = [](void* ctx) { (*static_cast<Job*>(ctx))(); };
  g_job_ctx = &job;
  sim::irq_pend(HARNESS_IRQ);
}

struct Param {
  const char* name;
  float value;
};

// Parameters are set before the controller reads them; the start-up phase ends unless told not to.
// Once per process: each case runs in a process of its own.
void start_controller(std::initializer_list<Param> params = {}, bool confirm = true) {
  test::start_console_and_parameters();
  for (const Param& p : params) {
    if (p.name != nullptr) {
      ASSERT_EQ(configSet(p.name, p.value), 0) << p.name;
    }
  }
  const motor_rtctl_hardware_info hw{0.005F};
  ASSERT_EQ(motor_rtctl_init(&hw), 0);
  if (confirm) motor_rtctl_confirm_initialization();
  sim::irq_attach(HARNESS_IRQ, harness_handler);
  sim::irq_enable(HARNESS_IRQ, 0);
}

bool bridge_off() {
  for (int phase = 0; phase < MOTOR_NUM_PHASES; phase++) {
    if (sim::motor_io::phase_drive(phase).outputs_enabled) return false;
  }
  return true;
}

// Whether the bridge drives this step (of the forward table) with this compare value.
::testing::AssertionResult engages(int step, int pwm_val) {
  const motor_pwm_commutation_step& s = COMMUTATION_TABLE_FORWARD[step];
  const sim::motor_io::PhaseDrive pos = sim::motor_io::phase_drive(s.positive);
  const sim::motor_io::PhaseDrive neg = sim::motor_io::phase_drive(s.negative);
  if (!pos.outputs_enabled || pos.mode != PwmMode::pwm1 || !neg.outputs_enabled || neg.mode != PwmMode::pwm2 ||
      sim::motor_io::phase_drive(s.floating).outputs_enabled) {
    return ::testing::AssertionFailure() << "step " << step << " is not engaged";
  }
  const int pos_compare = tim1_compare(static_cast<unsigned>(s.positive));
  const int neg_compare = tim1_compare(static_cast<unsigned>(s.negative));
  if (pos_compare != pwm_val || neg_compare != pwm_val) {
    return ::testing::AssertionFailure() << "compare values " << pos_compare << ", " << neg_compare << " instead of " << pwm_val;
  }
  return ::testing::AssertionSuccess();
}

// The value of one row of the debug report ("  name      value").
long report_value(const std::string& report, const std::string& name) {
  const std::string key = "  " + name + " ";
  const size_t at = report.find(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no row " << name << " in\n" << report;
    return -1;
  }
  return std::strtol(report.c_str() + at + key.size(), nullptr, 10);
}

double report_float(const std::string& report, const std::string& name) {
  const std::string key = "  " + name + " ";
  const size_t at = report.find(key);
  if (at == std::string::npos) return -1e9;
  return std::strtod(report.c_str() + at + key.size(), nullptr);
}

class Rtctl : public testing::Test {
 protected:
  void SetUp() override { start_controller(); }

  // Back-EMF of the floating phase that lies before the crossing by this magnitude, and past it.
  int before_zc(int magnitude) const { return rising() ? -magnitude : magnitude; }
  int past_zc(int magnitude) const { return rising() ? magnitude : -magnitude; }
  bool rising() const { return (step_ & 1) != 0; }

  void commutate(uint64_t t) {
    in_motor_isr([t] { motor_timer_callback(t); });
    step_ = (step_ + 1) % MOTOR_NUM_COMMUTATION_STEPS;
  }

  void sample(uint64_t t, int bemf) {
    const motor_pwm_commutation_step& s = COMMUTATION_TABLE_FORWARD[step_];
    motor_adc_sample smp{};
    smp.timestamp = t;
    smp.phase_values[s.positive] = NEUTRAL + 500;
    smp.phase_values[s.negative] = NEUTRAL - 500;
    smp.phase_values[s.floating] = NEUTRAL + bemf;
    smp.input_voltage = 2000;
    smp.input_current = 100;
    in_motor_isr([&smp] { motor_adc_sample_callback(&smp); });
  }

  // Open-loop spin-up with crafted steps that shorten by a fifth each time, down to 2 ms, each
  // showing the crossing in its last tenth; returns when the controller reports RUNNING.
  void spin_up() {
    step_ = 0;
    motor_rtctl_start(0.3F, 0.3F, 0.0F, false, 0);
    ASSERT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_STARTING);
    t_ = motor_rtctl_timestamp_hnsec() + 500000;  // half the spin-up start period
    uint32_t step_time = 800000;
    for (int i = 0; i < 100 && motor_rtctl_get_state() == MOTOR_RTCTL_STATE_STARTING; i++) {
      commutate(t_);
      sample(t_ + step_time * 9 / 10, before_zc(100));
      sample(t_ + step_time * 19 / 20, past_zc(100));
      t_ += step_time;
      step_time = (step_time * 4 / 5 > STEP_HNSEC) ? step_time * 4 / 5 : STEP_HNSEC;
    }
    ASSERT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING);
  }

  // One running step: commutation at t_, then (after the given extra samples) samples every
  // sampling period of a back-EMF rising or falling linearly through zero in the middle of the step.
  enum Side {
    BEFORE,
    PAST
  };
  struct Extra {
    uint32_t offset_hnsec;
    Side side;  // of the crossing, in the step being played
    int magnitude;
  };
  void good_step(std::initializer_list<Extra> extra = {}) {
    commutate(t_);
    uint32_t offset = BLANK_HNSEC;
    for (const Extra& e : extra) {
      sample(t_ + e.offset_hnsec, e.side == BEFORE ? before_zc(e.magnitude) : past_zc(e.magnitude));
      offset = e.offset_hnsec + SAMPLE_HNSEC;
    }
    linear_samples_from(offset);
    t_ += step_hnsec_;
  }

  void linear_samples_from(uint32_t offset) { samples_crossing_at(offset, step_hnsec_ / 2); }

  void samples_crossing_at(uint32_t offset, uint32_t zc_offset) {
    for (; offset < step_hnsec_ - SAMPLE_HNSEC; offset += SAMPLE_HNSEC) {
      const int distance = (static_cast<int>(offset) - static_cast<int>(zc_offset)) / 20;
      sample(t_ + offset, distance < 0 ? before_zc(-distance) : past_zc(distance));
    }
  }

  // A step in which the detector sees nothing.
  void bad_step() {
    commutate(t_);
    t_ += step_hnsec_;
  }

  // Good steps that shorten by a tenth each, down to this commutation period, then held.
  void run_at(uint32_t step_hnsec) {
    while (step_hnsec_ > step_hnsec) {
      step_hnsec_ = (step_hnsec_ * 9 / 10 > step_hnsec) ? step_hnsec_ * 9 / 10 : step_hnsec;
      good_step();
    }
    for (int i = 0; i < 30; i++) good_step();
  }

  std::string stop_and_report() {
    motor_rtctl_stop();
    test::capture_console();
    motor_rtctl_print_debug_info();
    chThdSleep(MS2ST(200));  // until the UART has sent it all
    return test::console_text();
  }

  int step_ = 0;
  uint64_t t_ = 0;
  uint32_t step_hnsec_ = STEP_HNSEC;
};

TEST_F(Rtctl, LinearBackEmfIsFittedAndHeldInStep) {
  spin_up();
  for (int i = 0; i < 30; i++) good_step();
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING);
  const uint32_t cp = motor_rtctl_get_comm_period_hnsec();
  EXPECT_NEAR(cp, STEP_HNSEC, STEP_HNSEC / 100) << "the averaged period follows the crossings";
  EXPECT_EQ(motor_rtctl_get_zc_failures_since_start(), 0U);

  const std::string report = stop_and_report();
  EXPECT_EQ(report_value(report, "zc failures"), 0);
  EXPECT_EQ(report_value(report, "zc sol failures"), 0);
  EXPECT_EQ(report_value(report, "bemf wrong slope"), 0);
  EXPECT_EQ(report_value(report, "zc sol num samples"), 8) << "the window at 2 ms and minimum advance";
  EXPECT_EQ(report_value(report, "bemf opt past zc"), 3);
  EXPECT_NEAR(std::abs(report_float(report, "zc sol slope")), 1.0 / 20, 0.002) << report;
  EXPECT_NEAR(report_value(report, "comm period"), 2000, 20);
  EXPECT_NE(report.find("Motor ZC solution data\r\n  zc samples   "), std::string::npos);
  EXPECT_NE(report.find("\r\n  zc fitted    "), std::string::npos);
}

TEST_F(Rtctl, BlankingAndTheValidRangeSelectSamples) {
  spin_up();
  good_step();
  // One hnsec before the end of the blanking: ignored, however wrong it looks.
  good_step({{BLANK_HNSEC - 1, BEFORE, 950}, {BLANK_HNSEC, BEFORE, 950}});
  // 90 % of a neutral voltage of 1000 is 898 (115/128).
  good_step({{BLANK_HNSEC, BEFORE, 898}, {BLANK_HNSEC + SAMPLE_HNSEC, BEFORE, 899}});
  for (int i = 0; i < 3; i++) good_step();
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING);

  const std::string report = stop_and_report();
  EXPECT_EQ(report_value(report, "bemf out of range"), 2) << report;
  EXPECT_EQ(report_value(report, "zc failures"), 0);
}

// Samples far apart (interrupts held off) make a window wider than its 32-bit sums can hold: its
// line comes from the exact sums, though its crossing lies too far from its first sample to use.
TEST_F(Rtctl, WindowWiderThanThe32BitSumsIsFittedExactly) {
  spin_up();
  for (int i = 0; i < 3; i++) good_step();
  commutate(t_);
  constexpr uint32_t SPACING = 10000;
  constexpr int ZC_OFFSET = 60000;
  for (uint32_t offset = BLANK_HNSEC; offset < 90000; offset += SPACING) {
    const int distance = (static_cast<int>(offset) - ZC_OFFSET) / 100;
    sample(t_ + offset, distance < 0 ? before_zc(-distance) : past_zc(distance));
  }
  const std::string report = stop_and_report();
  EXPECT_EQ(report_value(report, "zc sol num samples"), 8) << report;
  EXPECT_NEAR(std::abs(report_float(report, "zc sol slope")), 1.0 / 100, 1e-4) << report;
  EXPECT_GE(report_value(report, "zc sol failures"), 1) << "the crossing is too far from the samples";
}

TEST_F(Rtctl, CrossingAlreadyPastWhenBlankingEndsIsPrematureOrDesaturation) {
  spin_up();
  good_step();
  // Early in the step a sample past the crossing is dropped; the step goes on.
  good_step({{BLANK_HNSEC, PAST, 400}});
  // No usable sample until the crossing was due: the bridge freewheels for the rest of the step.
  commutate(t_);
  sample(t_ + STEP_HNSEC / 2 + SAMPLE_HNSEC, past_zc(10));
  linear_samples_from(STEP_HNSEC / 2 + 2 * SAMPLE_HNSEC);
  t_ += step_hnsec_;
  for (int i = 0; i < 10; i++) good_step();
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING) << "one desaturation is tolerated";
  // A back-EMF of exactly 0 is not past the crossing, on a rising and on a falling step.
  good_step({{BLANK_HNSEC, BEFORE, 0}});
  good_step({{BLANK_HNSEC, BEFORE, 0}});

  const std::string report = stop_and_report();
  EXPECT_EQ(report_value(report, "bemf premature zc"), 2) << report;
  EXPECT_EQ(report_value(report, "desaturations"), 1);
  EXPECT_EQ(report_value(report, "zc failures"), 0) << "a desaturation is not a bad step";
}

TEST_F(Rtctl, FailureStreakIsForgivenOnlyAfterMoreThanOneRevolution) {
  struct Case {
    int bad_first, good, bad_then;
    bool stops;
  };
  const Case cases[] = {
      {3, 7, ZC_FAILURES_MAX, false},
      {3, 6, ZC_FAILURES_MAX - 2, true},
      {0, 0, ZC_FAILURES_MAX, false},
      {0, 0, ZC_FAILURES_MAX + 1, true},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::to_string(c.bad_first) + " bad, " + std::to_string(c.good) + " good, " + std::to_string(c.bad_then) + " bad";
    spin_up();
    good_step();
    for (int i = 0; i < c.bad_first; i++) bad_step();
    for (int i = 0; i < c.good; i++) good_step();
    for (int i = 0; i < c.bad_then; i++) bad_step();
    // Each step is judged at the next commutation: the last bad one is still open here.
    EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING) << what;
    commutate(t_);
    EXPECT_EQ(motor_rtctl_get_state(), c.stops ? MOTOR_RTCTL_STATE_IDLE : MOTOR_RTCTL_STATE_RUNNING) << what;
    EXPECT_EQ(motor_rtctl_get_zc_failures_since_start(), static_cast<uint64_t>(c.bad_first + c.bad_then)) << what;
    EXPECT_EQ(motor_rtctl_get_comm_period_hnsec() == 0, c.stops) << "0 whenever idle";
    motor_rtctl_stop();
  }
}

TEST_F(Rtctl, TimingAdvanceAndFitWindowFollowTheCommutationPeriod) {
  struct Case {
    uint32_t step_hnsec;
    long advance_deg;  // (deg64 + 1) x 60 / 64 as reported
    long window, window_past_zc;
  };
  const Case cases[] = {
      {3000, 15, 4, 1},  // at the maximum advance (16 deg64): 18 samples a step, 18 / 8 + 2
      {4500, 11, 6, 1},  // half way: 16 - 1500 x 11 / 3000 = 11 deg64
      {6000, 5, 8, 3},   // at the minimum (5 deg64)
      {20000, 5, 8, 3},
  };
  for (const Case& c : cases) {
    step_hnsec_ = STEP_HNSEC;
    spin_up();
    run_at(c.step_hnsec);
    ASSERT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING) << c.step_hnsec;
    EXPECT_NEAR(motor_rtctl_get_comm_period_hnsec(), c.step_hnsec, 3) << c.step_hnsec;
    const std::string report = stop_and_report();
    EXPECT_EQ(report_value(report, "timing adv deg"), c.advance_deg) << c.step_hnsec;
    EXPECT_EQ(report_value(report, "bemf opt"), c.window) << c.step_hnsec;
    EXPECT_EQ(report_value(report, "bemf opt past zc"), c.window_past_zc) << c.step_hnsec;
    EXPECT_EQ(report_value(report, "zc failures"), 0) << c.step_hnsec;
  }
}

TEST_F(Rtctl, SpinUpGivesUpAfterItsTimeout) {
  motor_rtctl_start(0.3F, 0.3F, 0.0F, false, 0);
  uint64_t t = motor_rtctl_timestamp_hnsec() + 500000;
  const uint64_t timeout = motor_rtctl_timestamp_hnsec() + 5000 * HNSEC_PER_MSEC;
  for (; t < timeout; t += 1000000) {
    commutate(t);
    ASSERT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_STARTING) << "bad steps never stop the spin-up";
  }
  commutate(t);
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_IDLE);
}

TEST_F(Rtctl, FirstCommutationEngagesStepOneWithTheStartingCompareValue) {
  struct Case {
    float initial, target, ramp_s;
    bool ramps;  // else the target applies from the first step
  };
  const Case cases[] = {
      {0.2F, 0.6F, 1.0F, true},
      {0.2F, 0.6F, 0.0F, false},
      {0.6F, 0.2F, 1.0F, false},
      {0.4F, 0.4F, 1.0F, false},
  };
  for (const Case& c : cases) {
    step_ = 0;
    motor_rtctl_start(c.initial, c.target, c.ramp_s, false, 0);
    ASSERT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_STARTING);
    EXPECT_TRUE(bridge_off()) << "nothing is engaged before the first commutation";
    commutate(motor_rtctl_timestamp_hnsec() + 500000);
    EXPECT_TRUE(engages(1, motor_pwm_compute_pwm_val(c.ramps ? c.initial : c.target)))
        << c.initial << " to " << c.target << " over " << c.ramp_s << " s";
    motor_rtctl_stop();
    EXPECT_TRUE(bridge_off());
  }
}

TEST_F(Rtctl, SecondMissInARowFreewheelsUntilACrossingReengagesTheStep) {
  spin_up();
  good_step();
  bad_step();     // a step without a crossing
  commutate(t_);  // ends it, commutating blindly; no crossing in this one either
  EXPECT_TRUE(engages(step_, motor_pwm_compute_pwm_val(0.3F)));
  t_ += step_hnsec_;
  commutate(t_);  // ends the second miss in a row
  EXPECT_TRUE(bridge_off());
  linear_samples_from(BLANK_HNSEC);
  EXPECT_TRUE(engages(step_, motor_pwm_compute_pwm_val(0.3F))) << "the crossing drives the step again";
  t_ += step_hnsec_;
  for (int i = 0; i < 10; i++) good_step();
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING);
  EXPECT_EQ(motor_rtctl_get_zc_failures_since_start(), 2U);
}

TEST_F(Rtctl, InRecoveryTheMeasuredCrossingSetsThePeriodUnaveraged) {
  spin_up();
  for (int i = 0; i < 10; i++) good_step();
  bad_step();
  // The miss is judged here: the crossing is assumed half a period before this commutation. The
  // one found a quarter into the step gives 1500 us as measured; averaged with the prediction it
  // would be 1750 us.
  commutate(t_);
  samples_crossing_at(BLANK_HNSEC, STEP_HNSEC / 4);
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING);
  const std::string report = stop_and_report();
  EXPECT_NEAR(report_value(report, "comm period"), 1500, 20) << report;
}

TEST_F(Rtctl, SpinUpStepStartingPastTheCrossingCommutatesAtItsNextSamplePastIt) {
  struct Case {
    const char* what;
    int bemf[3];      // magnitudes past the crossing, one sample each
    int commuted_at;  // index of the sample that commutates
  };
  const Case cases[] = {
      {"first one small", {100, 100, 100}, 1},
      {"first one zero: not past, nothing summed", {0, 100, 100}, 2},
      {"first one beyond 15/16 of the neutral voltage, ignored", {938, 100, 100}, 2},
      {"at 15/16", {937, 100, 100}, 1},
  };
  for (const Case& c : cases) {
    step_ = 0;
    motor_rtctl_start(0.3F, 0.3F, 0.0F, false, 0);
    t_ = motor_rtctl_timestamp_hnsec() + 500000;
    commutate(t_);
    int commuted_at = -1;
    for (int i = 0; i < 3 && commuted_at < 0; i++) {
      sample(t_ + 200000 + i * SAMPLE_HNSEC, past_zc(c.bemf[i]));
      if (!sim::motor_io::adc_delivery_enabled()) commuted_at = i;
    }
    EXPECT_EQ(commuted_at, c.commuted_at) << c.what;
    motor_rtctl_stop();
  }
}

TEST_F(Rtctl, SpinUpRaisesTheCompareValueByOnePerCrossingUntilTheTargetThenEnds) {
  step_ = 0;
  motor_rtctl_start(0.2F, 0.3F, 10.0F, false, 0);  // a ramp too slow to matter here
  const int target = motor_pwm_compute_pwm_val(0.3F);
  t_ = motor_rtctl_timestamp_hnsec() + 500000;
  uint32_t step_time = 800000;
  int prev_compare = -1;
  int rises = 0;
  for (int i = 0; i < 200 && motor_rtctl_get_state() == MOTOR_RTCTL_STATE_STARTING; i++) {
    commutate(t_);
    const int compare = tim1_compare(static_cast<unsigned>(COMMUTATION_TABLE_FORWARD[step_].positive));
    if (prev_compare >= 0) {
      EXPECT_GE(compare, prev_compare) << "step " << i;
      EXPECT_LE(compare, prev_compare + 1) << "step " << i;
      rises += compare - prev_compare;
    }
    prev_compare = compare;
    sample(t_ + step_time * 9 / 10, before_zc(100));
    sample(t_ + step_time * 19 / 20, past_zc(100));
    t_ += step_time;
    step_time = (step_time * 4 / 5 > STEP_HNSEC) ? step_time * 4 / 5 : STEP_HNSEC;
  }
  ASSERT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING);
  EXPECT_EQ(prev_compare, target) << "the last step of the spin-up ran at the target";
  EXPECT_GT(rises, 10);
  commutate(t_);
  EXPECT_TRUE(engages(step_, target));
}

// An idle rotor turned forward by an outside torque, one step every 2 ms: samples whose phase
// voltages are ordered as the forward table's step is driven, the last step change at `until`.
void turn_idle_rotor(uint64_t until, int steps) {
  constexpr uint32_t PERIOD = 20000;
  for (int k = 0; k <= steps; k++) {
    const uint64_t t = until - static_cast<uint64_t>(steps - k) * PERIOD;
    const motor_pwm_commutation_step& s = COMMUTATION_TABLE_FORWARD[(k + 1) % MOTOR_NUM_COMMUTATION_STEPS];
    motor_adc_sample smp{};
    smp.timestamp = t;
    smp.phase_values[s.positive] = NEUTRAL + 500;
    smp.phase_values[s.negative] = NEUTRAL - 500;
    smp.phase_values[s.floating] = NEUTRAL;
    smp.input_voltage = 2000;
    in_motor_isr([&smp] { motor_adc_sample_callback(&smp); });
  }
}

TEST_F(Rtctl, CatchStartsOnATurningRotorAtItsNextStepOrFallsBackToIdle) {
  motor_rtctl_stop();
  EXPECT_EQ(motor_rtctl_catch(false), 0.0F) << "the rotor does not turn";

  chThdSleep(MS2ST(100));  // room on the clock for the turns played before now
  const uint64_t now = motor_rtctl_timestamp_hnsec();
  turn_idle_rotor(now, 24);  // ends in step (24 + 1) % 6 = 1
  EXPECT_EQ(motor_rtctl_catch(true), 0.0F) << "turning the other way: nothing to catch";
  turn_idle_rotor(now, 24);
  const float duty_cycle = motor_rtctl_catch(false);
  const auto input_voltage = static_cast<float>(motor_adc_get_last_sample().input_voltage);
  EXPECT_NEAR(duty_cycle, 0.955F * 1000 / input_voltage, 1e-4F) << "the back-EMF's mean over a step, of the input voltage";
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_STARTING);
  EXPECT_TRUE(bridge_off()) << "nothing driven before the rotor's next step";

  motor_adc_sample next{};
  next.timestamp = now + 20000;
  next.phase_values[COMMUTATION_TABLE_FORWARD[2].positive] = NEUTRAL + 500;
  next.phase_values[COMMUTATION_TABLE_FORWARD[2].negative] = NEUTRAL - 500;
  next.phase_values[COMMUTATION_TABLE_FORWARD[2].floating] = NEUTRAL;
  next.input_voltage = 2000;
  in_motor_isr([&next] { motor_adc_sample_callback(&next); });
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING);
  EXPECT_TRUE(engages(2, motor_pwm_compute_pwm_val(duty_cycle)));
  EXPECT_EQ(motor_rtctl_get_comm_period_hnsec(), 20000U) << "the rotor's period";
  motor_rtctl_stop();

  chThdSleep(MS2ST(100));
  const uint64_t later = motor_rtctl_timestamp_hnsec();
  turn_idle_rotor(later, 24);
  ASSERT_GT(motor_rtctl_catch(false), 0.0F);
  motor_adc_sample same{};
  same.timestamp = later + 3 * 20000;  // three steps on, still the same step: the rotor stopped
  same.input_voltage = 2000;
  in_motor_isr([&same] { motor_adc_sample_callback(&same); });
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_IDLE);
  EXPECT_TRUE(bridge_off());
}

TEST_F(Rtctl, BeepSoundsOnlyWhileIdle) {
  spin_up();
  good_step();
  const uint64_t before = motor_rtctl_timestamp_hnsec();
  motor_rtctl_beep(1000, 50);
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_RUNNING);
  EXPECT_TRUE(engages(step_, motor_pwm_compute_pwm_val(0.3F))) << "the bridge keeps the step";
  EXPECT_TRUE(sim::motor_io::adc_delivery_enabled()) << "the whole step is sampled for the input current";
  EXPECT_LT(motor_rtctl_timestamp_hnsec() - before, 10 * HNSEC_PER_MSEC) << "returns at once";

  motor_rtctl_stop();
  const uint64_t idle_before = motor_rtctl_timestamp_hnsec();
  motor_rtctl_beep(1000, 50);
  EXPECT_GE(motor_rtctl_timestamp_hnsec() - idle_before, 60 * HNSEC_PER_MSEC) << "the tone and the pause after it";
  EXPECT_TRUE(bridge_off());
  EXPECT_TRUE(sim::motor_io::adc_delivery_enabled()) << "idle samples feed the forced-rotation detector again";
}

TEST_F(Rtctl, BrokenPreconditionsHalt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float duty_cycles[][2] = {{0.0F, 0.3F}, {0.3F, 0.0F}, {-0.1F, 0.3F}, {nan, 0.3F}, {0.3F, nan}};
  for (const auto& d : duty_cycles) {
    EXPECT_EXIT(motor_rtctl_start(d[0], d[1], 0.0F, false, 0), testing::ExitedWithCode(3), "[0-9]+ motor_rtctl_start: 0")
        << d[0] << ", " << d[1];
  }
  EXPECT_EXIT(motor_rtctl_confirm_initialization(), testing::ExitedWithCode(3), "!_initialization_confirmed");
}

TEST(RtctlStartUp, StartsAreIgnoredUntilTheStartUpPhaseIsConfirmed) {
  start_controller({}, false);
  motor_rtctl_start(0.3F, 0.3F, 0.0F, false, 0);
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_IDLE);
  test::wait_ms(200);
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_IDLE);
  EXPECT_TRUE(bridge_off());

  motor_rtctl_confirm_initialization();
  motor_rtctl_start(0.3F, 0.3F, 0.0F, false, 0);
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_STARTING);
  motor_rtctl_stop();
}

// Parameter sets whose limits the controller reconciles when it reads them (unused entries are
// zero), with the speed limit and the advance reported at some commutation periods.
struct LimitCase {
  const char* what;
  Param params[2];
  uint32_t min_comm_period_hnsec;
  struct Point {
    uint32_t step_hnsec;
    long advance_deg;
  } points[2];
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }

class RtctlLimits : public Rtctl, public testing::WithParamInterface<LimitCase> {
 protected:
  void SetUp() override {
    const LimitCase& c = GetParam();
    start_controller({c.params[0], c.params[1]});
  }
};

TEST_P(RtctlLimits, TimingAdvanceAndSpeedLimitFollowTheReconciledParameters) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(motor_rtctl_get_min_comm_period_hnsec(), c.min_comm_period_hnsec);
  for (const LimitCase::Point& p : c.points) {
    if (p.step_hnsec == 0) continue;
    step_hnsec_ = STEP_HNSEC;
    spin_up();
    run_at(p.step_hnsec);
    const std::string report = stop_and_report();
    EXPECT_EQ(report_value(report, "timing adv deg"), p.advance_deg) << p.step_hnsec;
    EXPECT_EQ(report_value(report, "zc failures"), 0) << p.step_hnsec;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtctlLimits,
    testing::Values(
        // 10 x 64 / 60 = 10 deg64 everywhere, reported as 11 x 60 / 64 = 10.
        LimitCase{"advance_min_above_max", {{"mot_tim_adv_min", 20}, {"mot_tim_adv_max", 10}}, 1328, {{20000, 10}, {3000, 10}}},
        // Both limits at 600 us: the minimum advance from 600 us on, the maximum below.
        LimitCase{"period_limits_crossed", {{"mot_tim_cp_max", 800}, {"mot_tim_cp_min", 600}}, 1328, {{7000, 5}, {5000, 15}}},
        // 8 x 133 = 1064 is below the floor.
        LimitCase{"pwm_75khz", {{"mot_pwm_hz", 75000}, {}}, 1090, {}}),
    [](const testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.what); });

}  // namespace
