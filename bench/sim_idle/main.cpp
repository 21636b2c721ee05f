// How fast the simulator runs the firmware when nothing is commanded: virtual seconds per wall
// second in fast pace (the firmware idles: supervision loop, console output, and whatever else is
// running on the board at this stage). Usage: bench_sim_idle [virtual-seconds]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sim_process.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 300.0;
  const bench::SimRun run = bench::run_sim(seconds, {});
  printf("idle firmware: %.0f virtual s in %.3f wall s = %.0f virtual s per wall s (exit %d)\n", seconds, run.wall_s, seconds / run.wall_s,
         run.exit_code);
  // The firmware's objects are linked into every benchmark; they are never destroyed.
  fflush(stdout);
  _exit(0);
}
