// Parameters reach the flash file only by an explicit save and come back in the next run of the
// simulator on the same file, as on a board across power cycles.
#include <gtest/gtest.h>

#include <string>

#include "sim_run.h"

namespace {

// Runs the firmware on the flash file, typing the commands once it has booted.
std::string session(const std::string& flash, const std::string& commands) {
  const auto r = scenario::run_fast(2.5, {"--flash", flash}, "wait 1.5\n" + commands + "wait 0.5\n");
  EXPECT_EQ(r.exit_code, 0) << r.log;
  return r.console;
}

TEST(ParameterPersistence, SavedValuesSurviveARestartUnsavedOnesDoNot) {
  const std::string flash = scenario::temp_dir() + "/board.bin";
  const std::string poles_28 = "mot_num_poles               = 28";

  EXPECT_EQ(session(flash, "cfg get mot_num_poles\n").find(poles_28), std::string::npos) << "default 14 on an erased flash";
  session(flash, "cfg set mot_num_poles 28\ncfg save\n");
  EXPECT_NE(session(flash, "cfg get mot_num_poles\ncfg set mot_num_poles 12\n").find(poles_28), std::string::npos);
  EXPECT_NE(session(flash, "cfg get mot_num_poles\n").find(poles_28), std::string::npos) << "the unsaved 12 is gone";

  session(flash, "cfg erase\n");
  EXPECT_EQ(session(flash, "cfg get mot_num_poles\n").find(poles_28), std::string::npos) << "erased back to the default";
}

}  // namespace
