// The simulated motor driven open loop: the deadline callback steps through the forward commutation
// table at a fixed rate. First the commutation pulls the rotor into step after a ramp; then, with an
// outside drive holding the rotor slightly slower than the commutation, the steps slide across every
// rotor position, and each back-EMF zero crossing of the floating phase, as the ADC samples it, must
// lie where theory puts it: at the rotor's electrical angles where that phase's back-EMF is zero.
//
// Relative to the mean of the two driven phases the floating phase k reads 3/2 of its own back-EMF
// (the star point sits at that mean plus half of it, and the third harmonic common to all phases
// cancels), so its zeros are those of sin(theta + k x 120 degrees), rising where the cosine is
// positive.
//
// With TORVIN_TRACE=FILE.csv in the environment a run also writes the motor trace (plot it with
// tools/plot_trace.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "motor/realtime/irq.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "motor_io_sim.h"
#include "motor_rig.h"
#include "plant/plant.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr uint64_t STEP_HNSEC = 10000;     // 1 ms per step: 1428.6 RPM with 7 pole pairs
constexpr uint64_t BLANKING_HNSEC = 1500;  // the diode conduction after a commutation is over by then
constexpr float DUTY_CYCLE = 0.2F;

struct Stepping {
  bool on = false;
  int step = 0;
  int pwm_val = 0;
  uint64_t period_hnsec = STEP_HNSEC;
  uint64_t next_hnsec = 0;
  uint64_t last_comm_hnsec = 0;
  uint64_t steps = 0;
};
Stepping g_stepping;

struct Sample {
  uint64_t step_number;
  int step;
  int bemf;          // floating phase minus the mean of the driven ones, raw units
  double angle_rad;  // electrical angle of the rotor when the floating phase was held
};
std::vector<Sample> g_samples;
bool g_recording = false;

double unwrap_near(double angle, double reference) {
  while (angle - reference > PI) angle -= 2 * PI;
  while (reference - angle > PI) angle += 2 * PI;
  return angle;
}

// The floating phase is held in two slots (phase 0 in 1 and 2, phase 1 in 2 and 3, phase 2 in 1
// and 3): the mean of the rotor angles there.
double held_angle(int phase) {
  constexpr int SLOTS[3][2] = {{1, 2}, {2, 3}, {1, 3}};
  const double a = sim::motor_io::held_sense(SLOTS[phase][0]).electrical_angle_rad;
  const double b = unwrap_near(sim::motor_io::held_sense(SLOTS[phase][1]).electrical_angle_rad, a);
  return (a + b) / 2;
}

}  // namespace

// Linked in place of motor_timer_callback (see unit.cmake): the open-loop commutation.
namespace stand_in {
void motor_timer_callback(uint64_t timestamp_hnsec) {
  if (!g_stepping.on) return;
  g_stepping.step = (g_stepping.step + 1) % MOTOR_NUM_COMMUTATION_STEPS;
  g_stepping.steps++;
  motor_pwm_set_step_from_isr(&COMMUTATION_TABLE_FORWARD[g_stepping.step], g_stepping.pwm_val);
  g_stepping.last_comm_hnsec = timestamp_hnsec;
  g_stepping.next_hnsec += g_stepping.period_hnsec;
  motor_timer_set_absolute(g_stepping.next_hnsec);
}
}  // namespace stand_in

// Linked in place of motor_adc_sample_callback: records the floating phase's back-EMF.
namespace stand_in {
void motor_adc_sample_callback(const motor_adc_sample* s) {
  if (!g_recording || s->timestamp < g_stepping.last_comm_hnsec + BLANKING_HNSEC) return;
  const motor_pwm_commutation_step& step = COMMUTATION_TABLE_FORWARD[g_stepping.step];
  const int neutral = (s->phase_values[step.positive] + s->phase_values[step.negative]) / 2;
  g_samples.push_back(Sample{g_stepping.steps, g_stepping.step, s->phase_values[step.floating] - neutral, held_angle(step.floating)});
}
}  // namespace stand_in

namespace {

class OpenLoop : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("TORVIN_TRACE")) sim::motor_io::trace_start(path, 1);
    test::start_console_and_parameters();
    test::start_motor_io();
  }
  void TearDown() override { fflush(nullptr); }  // the trace, if any

  static void start_commutation(uint64_t period_hnsec) {
    g_stepping.pwm_val = motor_pwm_compute_pwm_val(DUTY_CYCLE);
    g_stepping.period_hnsec = period_hnsec;
    g_stepping.next_hnsec = motor_timer_hnsec() + period_hnsec;
    irq_primask_disable();
    g_stepping.on = true;
    motor_pwm_set_step_from_isr(&COMMUTATION_TABLE_FORWARD[0], g_stepping.pwm_val);
    irq_primask_enable();
    motor_timer_set_absolute(g_stepping.next_hnsec);
  }
  static double synchronous_rpm() { return 60.0 * 1e7 / (STEP_HNSEC * 6.0 * plant::motor().magnet_poles / 2); }
};

TEST_F(OpenLoop, CommutationAtAFixedRatePullsTheRotorIntoStep) {
  constexpr uint64_t START_STEP_HNSEC = 60000;
  start_commutation(START_STEP_HNSEC);
  for (uint64_t i = 0; i <= 150; i++) {  // 6 ms down to 1 ms per step over 1.5 s
    chThdSleep(MS2ST(10));
    g_stepping.period_hnsec = START_STEP_HNSEC - (START_STEP_HNSEC - STEP_HNSEC) * i / 150;
  }
  // The rotor swings about the stepping field: its mean speed over a while is the stepping rate.
  double rpm_sum = 0;
  constexpr int READINGS = 300;
  for (int i = 0; i < READINGS; i++) {
    chThdSleep(MS2ST(1));
    rpm_sum += plant::sense().rotor_rpm;
  }
  EXPECT_NEAR(rpm_sum / READINGS, synchronous_rpm(), 0.01 * synchronous_rpm());
}

TEST_F(OpenLoop, BackEmfCrossesZeroWhereTheRotorAngleSaysItShould) {
  // The back-EMF alone: without saliency nothing else moves a floating terminal off the star point.
  const plant::Motor salient = plant::motor();
  plant::Motor ideal = salient;
  ideal.saliency = 0;
  ASSERT_EQ(plant::set_motor(ideal), nullptr);
  plant::set_spin_rpm(0.98 * synchronous_rpm());  // the steps slip forward over the rotor
  plant::reset();
  start_commutation(STEP_HNSEC);
  chThdSleep(MS2ST(50));
  g_recording = true;
  const uint64_t first_step = g_stepping.steps;
  chThdSleep(MS2ST(600));  // two slips of a whole electrical turn
  g_recording = false;
  const auto steps = static_cast<double>(g_stepping.steps - first_step);

  // A crossing goes from a sample clearly on one side to the next one clearly on the other (noise
  // makes the samples next to a zero flicker); its angle is interpolated between those two.
  constexpr int CLEAR_LSB = 10;
  int crossings = 0;
  double worst_deg = 0;
  const Sample* settled = nullptr;
  for (const Sample& b : g_samples) {
    if (std::abs(b.bemf) < CLEAR_LSB) continue;
    const Sample* a = settled;
    settled = &b;
    if (a == nullptr || a->step_number != b.step_number || (a->bemf < 0) == (b.bemf < 0)) continue;
    crossings++;
    const double f = static_cast<double>(a->bemf) / static_cast<double>(a->bemf - b.bemf);
    const double crossing_rad = a->angle_rad + f * (unwrap_near(b.angle_rad, a->angle_rad) - a->angle_rad);
    const double phase_angle_rad = crossing_rad + COMMUTATION_TABLE_FORWARD[b.step].floating * 2 * PI / 3;
    // Nearest zero of sin(phase angle), in electrical degrees.
    double error_deg = std::fmod(phase_angle_rad * 180 / PI, 180.0);
    if (error_deg < 0) error_deg += 180;
    if (error_deg > 90) error_deg -= 180;
    if (std::fabs(error_deg) > std::fabs(worst_deg)) worst_deg = error_deg;
    EXPECT_EQ(b.bemf > 0, std::cos(phase_angle_rad) > 0) << "rising where the back-EMF rises, step " << b.step;
  }
  // Every position of the step window comes by: a zero every 180 degrees of each floating phase
  // falls into the 51 degrees of a step left after the blanking.
  EXPECT_NEAR(crossings / steps, 51.0 / 180.0, 0.05);
  EXPECT_LT(std::fabs(worst_deg), 3.0) << "electrical degrees";
  std::fprintf(stderr, "%d crossings in %.0f steps, the farthest %.2f electrical degrees from theory\n", crossings, steps, worst_deg);
  plant::clear_spin();
  plant::set_motor(salient);
}

}  // namespace
