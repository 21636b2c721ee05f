// The low-level motor commands ("m" on the console): what they print and what they leave the
// bridge doing, with the power stage, timer and ADC running on the simulated board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"
#include "motor/realtime/adc.h"
#include "motor/realtime/motor_debug_cli.h"
#include "motor_io_sim.h"
#include "motor_rig.h"

namespace {

using sim::motor_io::phase_drive;

// Calls the command handler directly with word lists and checks both its reply and the simulated
// state of the three half-bridges. run() passes the words on, checks the ADC lines that come first
// and returns the rest, which the tests compare in full. expect_drive() then looks at the bridge
// itself. The bridge keeps its state from one command to the next within a test, so a test can
// engage phases first and show that a later command releases them.
class MotorCli : public testing::Test {
 protected:
  void SetUp() override {
    test::start_console_and_parameters();
    test::start_motor_io();
    chThdSleep(MS2ST(100));
    test::capture_console();
  }
  // Runs "m" with these words; returns what it printed after the two ADC lines, which it checks.
  static std::string run(std::vector<const char*> words) {
    // Taken before the command runs, because the printed values must match this very sample.
    const motor_adc_sample s = motor_adc_get_last_sample();
    const std::string adc_lines = "ADC raw phases:  " + std::to_string(s.phase_values[0]) + "  " + std::to_string(s.phase_values[1]) +
                                  "  " + std::to_string(s.phase_values[2]) + "\r\nADC raw vtg/cur: V=" + std::to_string(s.input_voltage) +
                                  "  I=" + std::to_string(s.input_current) + "\r\n";
    test::capture_console();
    const int argc = static_cast<int>(words.size());
    // argc is counted before this, so the terminator is not included. With no words the handler
    // gets 0 and a valid array, which is a legal call. The vector is a copy, so the caller's list
    // keeps its length.
    words.push_back(nullptr);  // as the shell passes them
    motor_rtctl_execute_cli_command(argc, words.data());
    chThdSleep(MS2ST(100));
    const std::string& text = test::console_text();
    EXPECT_EQ(text.substr(0, adc_lines.size()), adc_lines);
    // substr() throws when the start lies past the end, so a reply that is too short is returned
    // whole and shows up in the failed comparison.
    return text.size() >= adc_lines.size() ? text.substr(adc_lines.size()) : text;
  }
  static void expect_drive(int phase, bool enabled, PwmMode mode = PwmMode::frozen, uint16_t compare = 0) {
    const sim::motor_io::PhaseDrive d = phase_drive(phase);
    EXPECT_EQ(d.outputs_enabled, enabled) << "phase " << phase;
    // Mode and compare are not checked for a phase whose outputs are off.
    if (!enabled) return;
    EXPECT_EQ(d.mode, mode) << "phase " << phase;
    EXPECT_EQ(d.compare, compare) << "phase " << phase;
  }
  static void expect_all_floating() {
    for (int k = 0; k < 3; k++) expect_drive(k, false);
  }
};

TEST_F(MotorCli, NoWordsFreewheel) {
  // Engages two phases first, so that the floating bridge below is the work of the empty command.
  run({"step", "0.5", "0", "1"});
  EXPECT_EQ(run({}), "Freewheeling\r\n");
  expect_all_floating();
}

TEST_F(MotorCli, StepEngagesTheCommandedPhases) {
  EXPECT_EQ(run({"step", "0.5", "0", "1"}), "PWM val: 900, pos: 0, neg: 1, flt: 2\r\n");
  expect_drive(0, true, PwmMode::pwm1, 900);
  expect_drive(1, true, PwmMode::pwm2, 900);
  expect_drive(2, false);

  // Follows the previous step without a stop: phase 0 must be released while phase 2 takes over.
  // The floating phase is the one left over, here 0. A duty cycle of -1 is still accepted, while
  // -1.01 is not.
  EXPECT_EQ(run({"step", "-1", "2", "1"}), "PWM val: 600, pos: 2, neg: 1, flt: 0\r\n");
  expect_drive(2, true, PwmMode::pwm1, 600);
  expect_drive(1, true, PwmMode::pwm2, 600);
  expect_drive(0, false);
}

TEST_F(MotorCli, StepRejectsBadArgumentsAndLeavesTheBridgeAlone) {
  struct Case {
    std::vector<const char*> words;
    const char* reply;
  };
  // 1e40 is beyond the range of a float. Of the wrapping indices, 4294967296 is 2^32 and would
  // become 0, and -4294967295 would become 1, which would then be reported as a collision with neg
  // instead of a bad index.
  const Case cases[] = {
      {{"step", "1.5", "0", "1"}, "ERROR: Invalid duty cycle\r\n"},
      {{"step", "-1.01", "0", "1"}, "ERROR: Invalid duty cycle\r\n"},
      {{"step", "1e40", "0", "1"}, "ERROR: Invalid duty cycle\r\n"},
      {{"step", "0.5", "0", "3"}, "ERROR: Invalid phase index\r\n"},
      {{"step", "0.5", "-1", "2"}, "ERROR: Invalid phase index\r\n"},
      // Values that wrap into the range when narrowed to 32 bits.
      {{"step", "0.5", "4294967296", "1"}, "ERROR: Invalid phase index\r\n"},
      {{"step", "0.5", "-4294967295", "1"}, "ERROR: Invalid phase index\r\n"},
      {{"step", "0.5", "0", "18446744073709551617"}, "ERROR: Invalid phase index\r\n"},
      {{"step", "0.5", "2", "2"}, "ERROR: Phase polarity collision: pos == neg\r\n"},
      {{"step", "0.5", "0"}, "Usage: step <dc> <pos> <neg>\r\n"},
      {{"step"}, "Usage: step <dc> <pos> <neg>\r\n"},
      {{"step", "0.5", "0", "1", "2"}, "Usage: step <dc> <pos> <neg>\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.words), c.reply) << c.words[1];
    expect_all_floating();
  }
}

TEST_F(MotorCli, WordsPerPhaseManipulateThePhases) {
  // The reply shows the code of each phase: + is 1, - is 0, x is 2 and / is 3.
  EXPECT_EQ(run({"+", "-", "/"}), "Manip 1 0 3\r\n");
  expect_drive(0, true, PwmMode::pwm1, 1080);
  expect_drive(1, true, PwmMode::pwm1, 0);
  expect_drive(2, true, PwmMode::pwm1, 600);

  // Phases without a word get code 2, the same as x, and float.
  EXPECT_EQ(run({"x"}), "Manip 2 2 2\r\n");
  expect_all_floating();

  // Only the first character of a word counts, so "+x" acts as "+".
  EXPECT_EQ(run({"-", "+x"}), "Manip 0 1 2\r\n");
  expect_drive(0, true, PwmMode::pwm1, 0);
  expect_drive(1, true, PwmMode::pwm1, 1080);
  expect_drive(2, false);
}

TEST_F(MotorCli, FourOrMoreWordsFreewheel) {
  run({"+", "-", "/"});
  // The first word is not "step", so the count alone decides here; "step" with too many words
  // prints its usage instead.
  EXPECT_EQ(run({"a", "b", "c", "d"}), "Freewheeling\r\n");
  expect_all_floating();
}

TEST_F(MotorCli, InvalidArgumentsPrintOnlyAWarning) {
  test::capture_console();
  // Called without run(), which expects ADC lines: the exact comparison below shows that none are
  // printed. A negative count and a null array are each enough for the warning, alone or together.
  motor_rtctl_execute_cli_command(-1, nullptr);
  const char* words[] = {"+"};
  motor_rtctl_execute_cli_command(1, nullptr);
  motor_rtctl_execute_cli_command(-1, words);
  chThdSleep(MS2ST(50));
  EXPECT_EQ(test::console_text(), "Invalid args\r\nInvalid args\r\nInvalid args\r\n");
}

}  // namespace
