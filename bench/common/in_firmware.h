// A benchmark that runs inside the firmware's simulated board, in process: fast pace, the flash in
// memory (never a file), the simulator's start hooks, then the benchmark as the firmware's main.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "board_sim.h"
#include "flash_sim.h"
#include "kernel_sim.h"
#include "sim.h"

namespace bench {

[[noreturn]] inline void run_in_firmware(int (*body)()) {
  sim::set_pace(sim::Pace::fast);
  sim::flash_use_memory();
  sim::run_start_hooks();
  kernel_run(body);
}

// Ends the process once the figures are out: the firmware's threads never end.
[[noreturn]] inline void finish() {
  fflush(stdout);
  _exit(0);
}

}  // namespace bench
