// The motor trace of torvin-sim: its header, one row per PWM period (or per millisecond while the
// power stage is not running yet), decimation with --trace-every, and values that follow the plant.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_run.h"

namespace {

constexpr const char* HEADER =
    "time_s,rotor_rpm,v_phase0,v_phase1,v_phase2,raw_phase0,raw_phase1,raw_phase2,i_phase0,i_phase1,i_phase2,"
    "i_bus,v_bus,raw_vbus,raw_ibus,v_star,rotor_angle_rad,electrical_angle_rad,duty_cycle,comm_step,"
    "high_on0,high_on1,high_on2,adc_delivery,fw_rpm,rtctl_state,zc_found,control_mode,cmd_rpm";

struct Trace {
  std::string header;
  std::vector<std::vector<double>> rows;
};

// The index of a column of the trace's header.
size_t column(const std::string& name) {
  std::stringstream ss(HEADER);
  size_t i = 0;
  for (std::string cell; std::getline(ss, cell, ','); i++) {
    if (cell == name) return i;
  }
  ADD_FAILURE() << "no column " << name;
  return 0;
}

Trace read_trace(const std::string& path) {
  Trace t;
  std::ifstream in(path);
  std::getline(in, t.header);
  for (std::string line; std::getline(in, line);) {
    std::vector<double> row;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) row.push_back(std::stod(cell));
    t.rows.push_back(row);
  }
  return t;
}

Trace run_traced(const std::string& name, std::vector<std::string> extra) {
  const std::string path = scenario::temp_dir() + "/" + name + ".csv";
  std::vector<std::string> args = {"--console", "none", "--spin", "1200", "--trace", path};
  args.insert(args.end(), extra.begin(), extra.end());
  const scenario::Result r = scenario::run_fast(1.5, args);
  EXPECT_EQ(r.exit_code, 0) << r.log;
  return read_trace(path);
}

TEST(MotorTrace, RowsFollowTheRotorAndDecimate) {
  const Trace every = run_traced("every", {});
  const Trace tenth = run_traced("tenth", {"--trace-every", "10"});
  EXPECT_EQ(every.header, HEADER);
  EXPECT_EQ(tenth.header, HEADER);
  ASSERT_GT(every.rows.size(), 1000U);
  EXPECT_NEAR(static_cast<double>(tenth.rows.size()), static_cast<double>(every.rows.size()) / 10, 1.0);

  const size_t columns = every.rows[0].size();
  double last_time = -1;
  for (const std::vector<double>& row : every.rows) {
    ASSERT_EQ(row.size(), columns);
    ASSERT_GT(row[0], last_time);
    last_time = row[0];
    if (row[0] > 0.05) {
      ASSERT_NEAR(row[1], 1200.0, 30.0) << "at " << row[0] << " s";  // the outside drive holds the speed
    }
    ASSERT_GE(row[16], 0.0);
    ASSERT_LT(row[16], 6.2832);
    // The firmware does not drive: no speed estimate, commutation idle, nothing commanded.
    for (const char* name : {"fw_rpm", "rtctl_state", "zc_found", "control_mode", "cmd_rpm"}) ASSERT_EQ(row[column(name)], 0.0) << name;
  }
  EXPECT_NEAR(last_time, 1.5, 0.01);
}

// In speed mode the rows carry the mode and the speed asked for, next to the firmware's estimate.
TEST(MotorTrace, RowsCarryTheCommandedSpeedInSpeedMode) {
  const std::string path = scenario::temp_dir() + "/speed.csv";
  const scenario::Result r =
      scenario::run_fast(3.5, {"--console", "none", "--trace", path, "--trace-every", "60"}, "wait 1.5\nrpm arm\nrpm 3000\n");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const Trace t = read_trace(path);
  ASSERT_FALSE(t.rows.empty());
  const std::vector<double>& last = t.rows.back();
  EXPECT_EQ(last[column("control_mode")], 1.0);
  EXPECT_EQ(last[column("cmd_rpm")], 3000.0);
  EXPECT_EQ(last[column("rtctl_state")], 2.0) << "running";
  EXPECT_NEAR(last[column("fw_rpm")], 3000.0, 300.0);
}

// SIGTERM ends a run that has no end of its own as its end would: exit status 0 and the trace
// written out to its last whole row (a kill would leave the buffered rows unwritten).
TEST(MotorTrace, TerminationWritesTheTraceOut) {
  const std::string dir = scenario::temp_dir();
  const std::string path = dir + "/terminated.csv";
  const pid_t pid =
      scenario::start({"--pace", "fast", "--console", "none", "--can", "none", "--flash", dir + "/flash.bin", "--trace", path}, "/dev/null",
                      dir + "/stderr");
  ASSERT_GT(pid, 0);
  struct stat st {};
  for (int polls = 0; polls < 30000 && (stat(path.c_str(), &st) != 0 || st.st_size < 100000); polls++) usleep(1000);  // a 30 s guard
  ASSERT_GE(st.st_size, 100000) << "the run writes its trace";
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last row is whole";
}

}  // namespace
