// The motor trace of torvin-sim: its header, one row per PWM period (or per millisecond while the
// power stage is not running yet), decimation with --trace-every, and values that follow the plant.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_run.h"

namespace {

constexpr const char* HEADER =
    "time_s,rotor_rpm,v_phase0,v_phase1,v_phase2,raw_phase0,raw_phase1,raw_phase2,i_phase0,i_phase1,i_phase2,"
    "i_bus,v_bus,raw_vbus,raw_ibus,v_star,rotor_angle_rad,electrical_angle_rad,duty_cycle,comm_step,"
    "high_on0,high_on1,high_on2,adc_delivery,fw_rpm,rtctl_state,zc_found";

struct Trace {
  std::string header;
  std::vector<std::vector<double>> rows;
};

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
    ASSERT_EQ(row[columns - 2], 0.0);  // the firmware does not drive: no speed estimate, commutation idle
    ASSERT_EQ(row[columns - 1], 0.0);
  }
  EXPECT_NEAR(last_time, 1.5, 0.01);
}

}  // namespace
