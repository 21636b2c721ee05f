// The commutation control driven step by step: the test plays the motor timer and the ADC, calling
// the two interrupt entry points from a priority-0 interrupt with crafted times and phase voltages
// while virtual time stands still, and reads the outcome from the state and the debug report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "console_capture.h"
#include "motor/realtime/adc.h"
#include "motor/realtime/api.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "platform/kernel.h"
#include "sim.h"
#include "motor_rig.h"
#include "vexlo_chibios/config/config.h"

namespace {

// A line the firmware does not use; the harness runs its jobs there, at the motor's priority.
constexpr int HARNESS_IRQ = 0;
constexpr int NEUTRAL = 1000;            // raw star-point estimate of every crafted sample
constexpr uint32_t STEP_HNSEC = 20000;   // commutation period once spun up (2 ms), unless a test changes it
constexpr uint32_t SAMPLE_HNSEC = 166;   // ADC sampling period at 60 kHz
constexpr uint32_t BLANK_HNSEC = 400;    // mot_blank_usec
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

void init_once() {
  static bool done = false;
  if (done) return;
  done = true;
  test::start_console_and_parameters();
  const motor_rtctl_hardware_info hw{0.005F};
  ASSERT_EQ(motor_rtctl_init(&hw), 0);
  motor_rtctl_confirm_initialization();
  sim::irq_attach(HARNESS_IRQ, harness_handler);
  sim::irq_enable(HARNESS_IRQ, 0);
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
  void SetUp() override { init_once(); }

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
  enum Side { BEFORE, PAST };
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

  void linear_samples_from(uint32_t offset) {
    for (; offset < step_hnsec_ - SAMPLE_HNSEC; offset += SAMPLE_HNSEC) {
      const int distance = (static_cast<int>(offset) - static_cast<int>(step_hnsec_ / 2)) / 20;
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
    const std::string what = std::to_string(c.bad_first) + " bad, " + std::to_string(c.good) + " good, " +
                             std::to_string(c.bad_then) + " bad";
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
      {3000, 15, 4, 1},   // at the maximum advance (16 deg64): 18 samples a step, 18 / 8 + 2
      {4500, 11, 6, 1},   // half way: 16 - 1500 x 11 / 3000 = 11 deg64
      {6000, 5, 8, 3},    // at the minimum (5 deg64)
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

}  // namespace
