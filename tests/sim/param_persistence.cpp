// Parameters reach the flash file only by an explicit save and come back in the next run of the
// simulator on the same file, as on a board across power cycles; a save that loses its power
// part way comes back on the values of before the save or on the new ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// Two parameters saved together: a start on a mixture of two saves would show one of each.
const std::string OLD_VALUES = "mot_num_poles 28, uavcan.node.id 7";
const std::string NEW_VALUES = "mot_num_poles 12, uavcan.node.id 42";
const std::string SAVE_NEW_VALUES = "cfg set mot_num_poles 12\ncfg set uavcan.node.id 42\ncfg save\n";

// The value that "cfg get" printed for the parameter, or "?".
std::string printed_value(const std::string& console, const std::string& name) {
  const size_t at = console.find(name + " ");
  if (at == std::string::npos) return "?";
  const size_t value = console.find_first_not_of(' ', console.find("= ", at) + 2);
  return console.substr(value, console.find_first_of(" \r\n", value) - value);
}

std::string values_at_start(const std::string& flash) {
  const std::string console = session(flash, "cfg get mot_num_poles\ncfg get uavcan.node.id\n");
  return "mot_num_poles " + printed_value(console, "mot_num_poles") + ", uavcan.node.id " + printed_value(console, "uavcan.node.id");
}

// A flash file on which both copies hold the old values.
std::string board_with_old_values() {
  const std::string flash = scenario::temp_dir() + "/old.bin";
  session(flash, "cfg set mot_num_poles 28\ncfg set uavcan.node.id 7\ncfg save\n");
  EXPECT_EQ(values_at_start(flash), OLD_VALUES);
  return flash;
}

std::string copy_of(const std::string& flash) {
  const std::string copy = scenario::temp_dir() + "/board.bin";
  std::filesystem::copy_file(flash, copy);
  return copy;
}

// The whole simulator loses its supply after the N-th flash operation of a save of the new values
// (a save over two valid copies takes 194: the backup's erase and 96 half-words, then the
// primary's). The next run starts on the old values up to the primary's erase, on the new ones
// from there on.
TEST(ParameterPersistence, SimulatorCutAtAFlashOperationStartsOnTheOldOrTheNewValues) {
  const std::string old_board = board_with_old_values();
  struct Cut {
    unsigned after;
    const std::string& starts_on;
  };
  const Cut cuts[] = {
      {0, OLD_VALUES},    // nothing changed
      {1, OLD_VALUES},    // the backup erased
      {50, OLD_VALUES},   // the backup half written
      {96, OLD_VALUES},   // the backup without the last half-word of its layout hash
      {97, OLD_VALUES},   // the backup complete, the primary untouched
      {98, NEW_VALUES},   // the primary erased
      {150, NEW_VALUES},  // the primary half written
      {193, NEW_VALUES},  // the primary without its last half-word
  };
  for (const Cut& cut : cuts) {
    const std::string flash = copy_of(old_board);
    setenv("TORVIN_SIM_POWER_CUT_AFTER", std::to_string(cut.after).c_str(), 1);
    const auto r = scenario::run_fast(2.5, {"--flash", flash}, "wait 1.5\n" + SAVE_NEW_VALUES + "wait 0.5\n");
    unsetenv("TORVIN_SIM_POWER_CUT_AFTER");
    EXPECT_EQ(r.exit_code, 6) << "cut after " << cut.after << ": " << r.log;
    EXPECT_NE(r.log.find("power cut after " + std::to_string(cut.after) + " flash operations"), std::string::npos) << r.log;
    EXPECT_EQ(values_at_start(flash), cut.starts_on) << "cut after " << cut.after;
  }

  const std::string flash = copy_of(old_board);
  setenv("TORVIN_SIM_POWER_CUT_AFTER", "194", 1);
  const auto whole = scenario::run_fast(2.5, {"--flash", flash}, "wait 1.5\n" + SAVE_NEW_VALUES + "wait 0.5\n");
  unsetenv("TORVIN_SIM_POWER_CUT_AFTER");
  EXPECT_EQ(whole.exit_code, 0) << "the save needs no more: " << whole.log;
  EXPECT_EQ(values_at_start(flash), NEW_VALUES);
}

// Starts torvin-sim at real-time pace on the flash file with the console script; output discarded.
pid_t start_realtime(const std::string& flash, const std::string& script_text) {
  const std::string script = scenario::temp_dir() + "/script.txt";
  std::ofstream(script) << script_text;
  return scenario::start(
      {"--pace", "realtime", "--duration", "5", "--console", "none", "--can", "none", "--flash", flash, "--script", script}, "/dev/null",
      "/dev/null");
}

// Both copies of the parameter image as the flash file holds them (the simulator writes every
// flash change through to the file at once).
std::string parameter_pages(int fd) {
  std::string bytes(4096, '\0');
  if (pread(fd, bytes.data(), bytes.size(), 0x3F000) != static_cast<ssize_t>(bytes.size())) return {};
  return bytes;
}

// Watches the flash file until the save's first change shows; false when none comes.
bool wait_for_save_to_begin(const std::string& flash) {
  const int fd = open(flash.c_str(), O_RDONLY);
  const std::string before = parameter_pages(fd);
  bool begun = false;
  for (int polls = 0; polls < 300000 && !begun; polls++) {  // a hang guard of about 30 s
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    begun = parameter_pages(fd) != before;
  }
  close(fd);
  return begun;
}

// The process killed at a random instant of a save at real-time pace (about 50 ms: two page
// erases of 20 ms and the programming), timed from the save's first flash change: the next run
// starts on the old or the new values, wherever the kill lands.
TEST(ParameterPersistence, KilledAtRandomInstantsOfARealtimeSaveStartsOnTheOldOrTheNewValues) {
  const std::string old_board = board_with_old_values();
  std::mt19937 random(15);
  std::uniform_int_distribution<int> delay_us(0, 55000);
  int old_seen = 0, new_seen = 0;
  for (int attempt = 0; attempt < 10; attempt++) {
    const std::string flash = copy_of(old_board);
    const pid_t pid = start_realtime(flash, "wait 1.2\n" + SAVE_NEW_VALUES + "wait 2\n");
    ASSERT_GT(pid, 0);
    const bool begun = wait_for_save_to_begin(flash);
    const int delay = delay_us(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(begun) << "the save never began";
    const std::string values = values_at_start(flash);
    EXPECT_TRUE(values == OLD_VALUES || values == NEW_VALUES) << values << " after a kill " << delay << " us into the save";
    old_seen += values == OLD_VALUES;
    new_seen += values == NEW_VALUES;
  }
  std::printf("killed during a real-time save: %d runs started on the old values, %d on the new ones\n", old_seen, new_seen);
}

}  // namespace
