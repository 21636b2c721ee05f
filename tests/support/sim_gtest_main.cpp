// Test programs that exercise firmware code run their tests inside the simulated kernel's main
// thread, in fast virtual time, one test case per process (ctest runs each case on its own).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "board_sim.h"
#include "flash_sim.h"
#include "kernel_sim.h"
#include "sim.h"

namespace {
int run_tests() {
  const int result = RUN_ALL_TESTS();
  fflush(stdout);
  fflush(stderr);
  _exit(result);
}
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  sim::set_pace(sim::Pace::fast);
  sim::set_reset_handler([](const char* cause) { fprintf(stderr, "torvin-sim: processor reset (%s)\n", cause); });
  sim::flash_use_memory();  // never the user's own flash file
  sim::run_start_hooks();
  kernel_run(run_tests);
}
