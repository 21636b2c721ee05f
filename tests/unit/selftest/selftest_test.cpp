// The power-stage and motor self-tests on a bridge and ADC played by the test: each phase command
// selects the readings the test gives for it, so the thresholds, the median rule, the cross
// conductivity and the sensor check meet exact values.
#include <gtest/gtest.h>

#include <string>

#include "console_capture.h"
#include "motor/realtime/adc.h"
#include "motor/realtime/api.h"
#include "motor/realtime/pwm.h"
#include "motor_rig.h"

namespace {

// What the ADC shows for each bridge setting.
struct Board {
  int when_low[MOTOR_NUM_PHASES][MOTOR_NUM_PHASES];    // phase p driven low, the others floating
  int when_high[MOTOR_NUM_PHASES][MOTOR_NUM_PHASES];   // phase p driven high, the others floating
  int after_high[MOTOR_NUM_PHASES][MOTOR_NUM_PHASES];  // all floating again right after p was high
  int input_voltage, input_current;
};

// A healthy bridge with a motor: the windings tie the floating phases to the driven one.
Board healthy() {
  // A Case states only how it differs from this board. After a high, each phase reads 1000 against
  // 900 + 900 on the others, so all three count as conducting, which the test takes as a connected
  // motor.
  Board b{};
  for (int p = 0; p < MOTOR_NUM_PHASES; p++) {
    for (int q = 0; q < MOTOR_NUM_PHASES; q++) {
      b.when_low[p][q] = 10;
      b.when_high[p][q] = 2000;
      b.after_high[p][q] = (p == q) ? 1000 : 900;
    }
  }
  b.input_voltage = 2000;
  b.input_current = 100;
  return b;
}

Board g_board = healthy();
motor_pwm_phase_manip g_command[MOTOR_NUM_PHASES] = {MOTOR_PWM_MANIP_FLOATING, MOTOR_PWM_MANIP_FLOATING, MOTOR_PWM_MANIP_FLOATING};
// -1 means that no phase has been driven high yet; a floating bridge then reads zero on all
// phases.
int g_last_high = -1;
// Counts both kinds of bridge call, so that a refused self-test can be shown to have left the
// bridge untouched.
int g_bridge_calls = 0;
bool g_freewheeled_last = false;

// Picks the row of g_board that fits the present bridge command. The lowest-numbered driven phase
// decides, so with phase 0 low and phase 1 high the low row of phase 0 is returned. The pointer
// refers to static storage and shows later changes to g_board.
const int* readings() {
  static const int none[MOTOR_NUM_PHASES] = {};
  for (int p = 0; p < MOTOR_NUM_PHASES; p++) {
    if (g_command[p] == MOTOR_PWM_MANIP_HIGH) return g_board.when_high[p];
    if (g_command[p] == MOTOR_PWM_MANIP_LOW) return g_board.when_low[p];
  }
  return (g_last_high >= 0) ? g_board.after_high[g_last_high] : none;
}

}  // namespace

namespace stand_in {
// Takes over the whole command and remembers the last phase driven high. That memory outlives the
// command: when all phases float again, readings() uses it to choose the after_high row.
void motor_pwm_manip(const motor_pwm_phase_manip command[]) {
  for (int p = 0; p < MOTOR_NUM_PHASES; p++) {
    g_command[p] = command[p];
    if (command[p] == MOTOR_PWM_MANIP_HIGH) g_last_high = p;
  }
  g_bridge_calls++;
  g_freewheeled_last = false;
}
}  // namespace stand_in

namespace stand_in {
// Floats every phase but keeps g_last_high, so samples taken while freewheeling still show the
// after_high row of the last high phase.
void motor_pwm_set_freewheeling() {
  for (motor_pwm_phase_manip& c : g_command) c = MOTOR_PWM_MANIP_FLOATING;
  g_bridge_calls++;
  g_freewheeled_last = true;
}
}  // namespace stand_in

namespace stand_in {
// Builds the sample from the bridge state at the moment of the call, with no noise or settling
// time. Repeated samples under one command are therefore equal, and a reading can be placed
// exactly on a threshold.
motor_adc_sample motor_adc_get_last_sample() {
  motor_adc_sample s{};
  const int* v = readings();
  for (int p = 0; p < MOTOR_NUM_PHASES; p++) s.phase_values[p] = v[p];
  s.input_voltage = g_board.input_voltage;
  s.input_current = g_board.input_current;
  return s;
}
}  // namespace stand_in

namespace {

// One fault and its expected outcome. The fault edits a healthy board through a plain function
// pointer, so its lambda cannot capture anything. The result is the self-test's return value,
// which here is the number of failures.
struct Case {
  const char* what;
  void (*fault)(Board&);
  int result;
  const char* line;  // printed, or nullptr
};

class SelfTest : public testing::Test {
 protected:
  void SetUp() override { test::start_console_and_parameters(); }

  // Runs one self-test on a fresh board and returns what it printed. The board is reset first and
  // the fault applied after, so cases do not build on each other; g_board keeps the case's values
  // afterwards for the caller to check.
  static std::string run(const Case& c, int (*self_test)()) {
    g_board = healthy();
    c.fault(g_board);
    // Without this, a floating bridge would show the after_high row left by the previous case
    // before any phase has been driven high.
    g_last_high = -1;
    test::capture_console();
    EXPECT_EQ(self_test(), c.result) << c.what;
    EXPECT_TRUE(g_freewheeled_last) << c.what << ": the bridge is left freewheeling";
    chThdSleep(MS2ST(300));  // until the UART has sent it all
    const std::string text = test::console_text();
    if (c.line != nullptr) {
      EXPECT_NE(text.find(c.line), std::string::npos) << c.what << "\n" << text;
    }
    return text;
  }
};

TEST_F(SelfTest, HardwareTestJudgesEachHalfBridgeAgainstFivePercentOfTheRange) {
  // Five percent of the full scale 4095 is 204.75, and the threshold in the messages is 204. Both
  // limits are inclusive: a low of 204 and a high of 204 pass, 205 and 203 fail.
  const Case cases[] = {
      {"healthy", [](Board&) {}, 0, "Motor: All phases are shorted, assuming the motor is connected\r\n"},
      {"low at the threshold", [](Board& b) { b.when_low[0][0] = 204; }, 0, "Motor: Selftest phase 0: low 204, high 2000\r\n"},
      {"low above it", [](Board& b) { b.when_low[0][0] = 205; }, 1,
       "Motor: Selftest FAILURE at phase 0: low sample 205 is above threshold 204\r\n"},
      {"high at the threshold",
       [](Board& b) {
         // All three highs move together so that their median is 204 as well; a single high of 204
         // among values of 2000 would fail the median rule.
         for (int p = 0; p < MOTOR_NUM_PHASES; p++) b.when_high[p][p] = 204;
       },
       0, "Motor: Selftest phase 2: low 10, high 204\r\n"},
      {"high below it",
       [](Board& b) {
         for (int p = 0; p < MOTOR_NUM_PHASES; p++) b.when_high[p][p] = 204;
         // The highs are 204, 203 and 204, so phase 1 is only 1 from the median and the threshold
         // failure is the only one counted.
         b.when_high[1][1] = 203;
       },
       1, "Motor: Selftest FAILURE at phase 1: high sample 203 is below threshold 204\r\n"},
      {"highs near their median",
       [](Board& b) {
         b.when_high[1][1] = 2100;
         // The highs 2000, 2100 and 2304 have the median 2100; 2304 is 204 away and still passes,
         // while 2305 in the next case is 205 away and fails.
         b.when_high[2][2] = 2304;
       },
       0, nullptr},
      {"a high far from the median",
       [](Board& b) {
         b.when_high[1][1] = 2100;
         b.when_high[2][2] = 2305;
       },
       1, "Motor: Selftest FAILURE at phase 2: sample 2305 is far from median 2100\r\n"},
      {"failures add up",
       [](Board& b) {
         b.when_low[1][1] = 300;
         // Phase 1 fails three times: its low 300 is above 204, its high 100 is below 204, and 100
         // is 1900 from the median of 2000, 100 and 2000.
         b.when_high[1][1] = 100;
       },
       3, "Motor: Selftest FAILURE at phase 1: sample 100 is far from median 2000\r\n"},
      {"one phase conducts",
       [](Board& b) {
         b.after_high[0][0] = 3000;  // 3000 <= 2 x (1600 + 0)
         b.after_high[0][1] = 1600;
         b.after_high[0][2] = 0;
         // Phases 1 and 2 keep their own 1000 against a sum of 0 on the others, so they do not
         // conduct and phase 0 is the only one counted.
         b.after_high[1][0] = b.after_high[1][2] = b.after_high[2][0] = b.after_high[2][1] = 0;
       },
       1, "Motor: Phase 0 cross conductivity: 3000 1600 0\r\n"},
      {"two phases conduct",
       [](Board& b) {
         b.after_high[1][1] = 3600;  // 2 x (900 + 900)
         b.after_high[2][0] = 0;
         b.after_high[2][1] = 10;
         // Phase 2 just misses conducting, since 21 is more than 2 x (0 + 10). Phase 1 conducts at
         // exact equality and phase 0 is still healthy, which makes two.
         b.after_high[2][2] = 21;
       },
       2, "Motor: Phase 1 cross conductivity: 900 3600 900\r\n"},
      {"no motor",
       [](Board& b) {
         for (int p = 0; p < MOTOR_NUM_PHASES; p++) {
           // With 3000 against 0 no phase conducts. That passes just as three conducting phases
           // do; only one or two count as failures.
           for (int q = 0; q < MOTOR_NUM_PHASES; q++) b.after_high[p][q] = (p == q) ? 3000 : 0;
         }
       },
       0, "Motor: Cross phase test...\r\nMotor: Sensors test...\r\n"},
      {"input voltage at zero", [](Board& b) { b.input_voltage = 0; }, 0,
       "Motor: Invalid sensor readings but I will ignore!: raw input voltage 0, raw input current 100\r\n"
       "Motor: Raw input voltage 0, raw input current 100\r\n"},
      {"input voltage at full scale", [](Board& b) { b.input_voltage = 4095; }, 0,
       "Motor: Invalid sensor readings but I will ignore!: raw input voltage 4095, raw input current 100\r\n"},
      {"input current at zero", [](Board& b) { b.input_current = 0; }, 0,
       "Motor: Invalid sensor readings but I will ignore!: raw input voltage 2000, raw input current 0\r\n"},
  };
  for (const Case& c : cases) {
    const std::string text = run(c, motor_rtctl_test_hardware);
    // The sensor check is reached only when the earlier steps found no failure, so its headline
    // must be present exactly when the result is 0.
    EXPECT_EQ(text.find("Motor: Sensors test...") != std::string::npos, c.result == 0) << c.what << ": failures end the test";
    const bool warned = text.find("Invalid sensor readings") != std::string::npos;
    // Implausible sensor readings only cause a warning and leave the result at 0. The condition is
    // worked out from the board that run() left in place.
    EXPECT_EQ(warned, g_board.input_voltage <= 0 || g_board.input_voltage >= 4095 || g_board.input_current <= 0) << c.what;
  }
}

TEST_F(SelfTest, MotorTestExpectsTheWindingsToTieTheFloatingPhasesToTheDrivenOne) {
  const Case cases[] = {
      {"connected", [](Board&) {}, 0, nullptr},
      {"floating phases at the threshold while low", [](Board& b) { b.when_low[0][1] = b.when_low[0][2] = 204; }, 0, nullptr},
      {"a floating phase above it", [](Board& b) { b.when_low[0][2] = 205; }, 1, nullptr},
      {"high phases 204 apart",
       [](Board& b) {
         b.when_high[0][1] = 1796;
         // The readings 1796, 2000 and 2204 have the median 2000, and both outer ones are 204 from
         // it, although they are 408 from each other.
         b.when_high[0][2] = 2204;
       },
       0, nullptr},
      {"high phases 205 apart", [](Board& b) { b.when_high[0][1] = 2205; }, 1, nullptr},
      {"nothing connected",
       [](Board& b) {
         b.when_low[0][1] = b.when_low[0][2] = 1500;
         // The result 3 agrees with two floating phases above 204 while low, plus one outlier
         // while high: the driven 2000 is 500 from the median 1500.
         b.when_high[0][1] = b.when_high[0][2] = 1500;
       },
       3, nullptr},
  };
  for (const Case& c : cases) run(c, motor_rtctl_test_motor);
}

TEST_F(SelfTest, BothRefuseWhileTheMotorIsDrivenAndLeaveItAlone) {
  const motor_rtctl_hardware_info hw{0.005F};
  ASSERT_EQ(motor_rtctl_init(&hw), 0);
  motor_rtctl_confirm_initialization();
  motor_rtctl_start(0.3F, 0.3F, 0.0F, false, 0);
  ASSERT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_STARTING);
  // Cleared only after the start, so that bridge calls made while starting the motor do not count
  // against the self-tests.
  g_bridge_calls = 0;
  // A refusal is negative and so cannot be mistaken for a number of failures, which starts at 0.
  EXPECT_EQ(motor_rtctl_test_hardware(), -1);
  EXPECT_EQ(motor_rtctl_test_motor(), -1);
  EXPECT_EQ(g_bridge_calls, 0);
  EXPECT_EQ(motor_rtctl_get_state(), MOTOR_RTCTL_STATE_STARTING);
  motor_rtctl_stop();
}

}  // namespace
