// Test programs that exercise firmware code run their tests inside the simulated kernel's main
// thread, in fast virtual time, one test case per process: ctest runs each case on its own, and a
// direct run of the program gives each selected case a child process of its own. A test may start
// the program again for a job in a fresh process (fresh_process.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "board_sim.h"
#include "case_processes.h"
#include "fresh_process.h"
#include "flash_sim.h"
#include "kernel_sim.h"
#include "sim.h"
#include "temp_dir.h"

namespace {
// Without the firmware's static destructors, which expect the kernel to be running (and so without
// exit handlers: the test's temporary folders go here).
[[noreturn]] void finish(int result) {
  test::remove_temp_dirs();
  fflush(stdout);
  fflush(stderr);
  _exit(result);
}
int run_tests() { finish(RUN_ALL_TESTS()); }
int run_fresh_job() { finish(test::run_requested_fresh_job()); }
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const bool fresh_job = test::requested_fresh_job() != nullptr;
  if (!fresh_job) {
    if (const std::optional<int> whole_run = test::run_cases_in_own_processes()) finish(*whole_run);
  }
  sim::set_pace(sim::Pace::fast);
  sim::set_reset_handler([](const char* cause) { fprintf(stderr, "torvin-sim: processor reset (%s)\n", cause); });
  sim::flash_use_memory();  // never the user's own flash file
  sim::run_start_hooks();
  kernel_run(fresh_job ? run_fresh_job : run_tests);
}
