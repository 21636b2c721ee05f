// The forced-rotation detector: its vote rules on constructed samples, and on the simulated motor
// turned by an outside drive in either direction or left still.
#include <gtest/gtest.h>

#include <cmath>

#include "motor/realtime/motor_forced_rotation_detection.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "motor_rig.h"
#include "plant/plant.h"

namespace {
bool g_feed_detector = false;
}

// Linked in place of motor_adc_sample_callback (see unit.cmake): what the idle controller does.
namespace stand_in {
void motor_adc_sample_callback(const motor_adc_sample* sample) {
  if (g_feed_detector) motor_forced_rotation_detector_update_from_adc_callback(COMMUTATION_TABLE_FORWARD, sample);
}
}  // namespace stand_in

namespace {

constexpr int THRESHOLD = 6;
constexpr uint64_t STEP_HNSEC = 10 * HNSEC_PER_MSEC;

class VoteRules : public testing::Test {
 protected:
  void SetUp() override {
    test::start_console_and_parameters();
    ASSERT_EQ(configSet("enum_steps", THRESHOLD), 0);
    motor_forced_rotation_detector_init();
  }
  // A sample whose voltages match forward step `step` (positive 2000 > floating 1500 > negative 1000).
  static motor_adc_sample matching(int step) {
    motor_adc_sample s{};
    s.timestamp = now_;
    s.phase_values[COMMUTATION_TABLE_FORWARD[step].positive] = 2000;
    s.phase_values[COMMUTATION_TABLE_FORWARD[step].floating] = 1500;
    s.phase_values[COMMUTATION_TABLE_FORWARD[step].negative] = 1000;
    return s;
  }
  static void feed(const motor_adc_sample& s) { motor_forced_rotation_detector_update_from_adc_callback(COMMUTATION_TABLE_FORWARD, &s); }
  // Feeds the steps in order, one every 10 ms.
  static void walk(std::initializer_list<int> steps) {
    for (const int step : steps) {
      now_ += STEP_HNSEC;
      feed(matching(step));
    }
  }
  static motor_rtctl_forced_rotation state() { return motor_forced_rotation_detector_get_state(); }
  static inline uint64_t now_ = 0;
};

TEST_F(VoteRules, ASampleMatchesTheFirstStepWithItsOrderingAndMargins) {
  // 2000, 1000, 1500 is forward step 3 (positive 0, negative 1, floating 2) and no earlier one:
  // coming from step 2, it is one forward step; THRESHOLD of them saturate.
  walk({0, 1, 2});
  motor_adc_sample s{};
  s.phase_values[0] = 2000;
  s.phase_values[1] = 1000;
  s.phase_values[2] = 1500;
  s.timestamp = now_ += STEP_HNSEC;
  feed(s);
  walk({4, 5});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  walk({0});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_FORWARD);
}

TEST_F(VoteRules, MarginsBelowTheThresholdMatchNothing) {
  walk({0, 1, 2, 3, 4, 5});  // five votes
  // Floating only 19 above negative, then positive only 19 above floating, then three voltages
  // close together: none matches a step, so the next step still counts from step 5.
  motor_adc_sample s = matching(0);
  s.phase_values[COMMUTATION_TABLE_FORWARD[0].floating] = 1019;
  feed(s);
  s.phase_values[COMMUTATION_TABLE_FORWARD[0].floating] = 1981;
  feed(s);
  motor_adc_sample flat{};
  flat.timestamp = now_;
  flat.phase_values[0] = 1000;
  flat.phase_values[1] = 1005;
  flat.phase_values[2] = 1010;
  feed(flat);
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  // Margins of exactly 20 match: the sixth vote.
  s.phase_values[COMMUTATION_TABLE_FORWARD[0].negative] = 1000;
  s.phase_values[COMMUTATION_TABLE_FORWARD[0].floating] = 1020;
  s.phase_values[COMMUTATION_TABLE_FORWARD[0].positive] = 1040;
  feed(s);
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_FORWARD);
}

TEST_F(VoteRules, VotesSaturateInEitherDirection) {
  walk({1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_FORWARD);
  walk({5});  // one reverse vote from the saturated count leaves THRESHOLD - 1
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  walk({4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0, 5, 4});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_REVERSE);
  walk({5});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
}

TEST_F(VoteRules, AJumpDoesNotVoteButMovesTheStep) {
  walk({0, 1, 3});  // 1 vote, then a jump of two steps
  walk({4, 5, 0, 1});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  walk({2});  // the sixth vote counts from the step the jump reached
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_FORWARD);
}

TEST_F(VoteRules, TheSameStepAgainNeitherVotesNorRefreshesTheTimeout) {
  walk({0, 1, 2, 3, 4, 5});  // five votes
  // The same step for 600 ms: no votes, and the time of the last voting change stays put.
  for (int i = 0; i < 60; i++) walk({5});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  walk({0});  // more than enum_max_step (50 ms) after the last vote: cleared first, then 1
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  walk({1, 2, 3, 4});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  walk({5});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_FORWARD);
}

TEST_F(VoteRules, ASampleMatchingNoStepStillClearsVotesOnceTheyAreStale) {
  walk({1, 2, 3, 4, 5, 0});  // saturated forward, the last vote now
  const uint64_t last_vote = now_;
  motor_adc_sample flat{};
  flat.phase_values[0] = 1000;
  flat.phase_values[1] = 1010;
  flat.phase_values[2] = 1019;
  flat.timestamp = last_vote + 50000 * HNSEC_PER_USEC;  // enum_max_step at its default, not exceeded yet
  feed(flat);
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_FORWARD);
  flat.timestamp++;
  feed(flat);
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  // The step index stayed at 0: step 1 is a forward vote, step 5 would have been a reverse one.
  now_ = flat.timestamp;
  walk({1, 2, 3, 4, 5});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
  walk({0});
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_FORWARD);
}

TEST_F(VoteRules, ResetClearsTheVotes) {
  walk({1, 2, 3, 4, 5, 0});
  ASSERT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_FORWARD);
  motor_forced_rotation_detector_reset();
  EXPECT_EQ(state(), MOTOR_RTCTL_FORCED_ROT_NONE);
}

TEST_F(VoteRules, NullArgumentsHalt) {
  const motor_adc_sample s = matching(0);
  EXPECT_EXIT(motor_forced_rotation_detector_update_from_adc_callback(nullptr, &s), testing::ExitedWithCode(3),
              "comm_table != NULL && adc_sample != NULL");
  EXPECT_EXIT(motor_forced_rotation_detector_update_from_adc_callback(COMMUTATION_TABLE_FORWARD, nullptr), testing::ExitedWithCode(3),
              "comm_table != NULL && adc_sample != NULL");
}

// The idle, freewheeling bridge watching the simulated motor for half a second.
class TurnedMotor : public testing::TestWithParam<double> {};

TEST_P(TurnedMotor, VotesForTheDirectionTheRotorIsTurned) {
  const double rpm = GetParam();
  if (rpm != 0) plant::set_spin_rpm(rpm);
  plant::reset();
  test::start_console_and_parameters();
  test::start_motor_io();
  motor_forced_rotation_detector_init();
  g_feed_detector = true;
  chThdSleep(MS2ST(500));
  const motor_rtctl_forced_rotation expected =
      rpm > 0 ? MOTOR_RTCTL_FORCED_ROT_FORWARD : (rpm < 0 ? MOTOR_RTCTL_FORCED_ROT_REVERSE : MOTOR_RTCTL_FORCED_ROT_NONE);
  EXPECT_EQ(motor_forced_rotation_detector_get_state(), expected) << plant::sense().rotor_rpm << " RPM";
}

INSTANTIATE_TEST_SUITE_P(, TurnedMotor, testing::Values(1500.0, -1500.0, 600.0, -600.0, 0.0),
                         [](const testing::TestParamInfo<double>& info) {
                           const double rpm = info.param;
                           return (rpm < 0 ? std::string("reverse") : (rpm > 0 ? std::string("forward") : std::string("still"))) +
                                  std::to_string(static_cast<int>(std::fabs(rpm)));
                         });

}  // namespace
