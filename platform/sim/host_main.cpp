// torvin-sim: the firmware on a simulated board and motor.
#include <unistd.h>

#include <cstdio>

#include "board_sim.h"
#include "console_host.h"
#include "kernel_sim.h"
#include "platform/startup.h"
#include "sim.h"

// Starts the simulator in a fixed order: options, clock limits and console first, then the start
// hooks, and last kernel_run, which turns this context into the idle thread and does not return.
int torvin_firmware_main();

int main(int argc, char** argv) {
  sim::parse_options(argc, argv);
  const sim::RunOptions& o = sim::run_options();
  ConsoleMode console = o.console;
  if (!isatty(STDIN_FILENO) && o.console == ConsoleMode::terminal) console = ConsoleMode::pipe;
  sim::seed(o.seed);
  sim::set_start_time(o.resume_at);
  // Without a positive duration no end time is set here.
  if (o.duration_s > 0) sim::set_end_time(static_cast<sim::ticks_t>(o.duration_s * static_cast<double>(sim::TICKS_PER_SECOND)));
  static char out_buffer[1 << 16];
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  console_host_init(console, o.script);
  if (console == ConsoleMode::terminal && o.script == nullptr && o.resume_at == 0) {
    fprintf(stderr, "torvin-sim: hardware 1.%u, console on this terminal; press Ctrl-] to quit\n", sim::hw_minor());
  }
  // Must follow option parsing: one hook opens the default flash file only when nothing has backed
  // the array yet.
  sim::run_start_hooks();
  sim::iwdg_start_if_armed();
  sim::start_stall_detector();
  sim::set_pace(o.pace);  // the wall clock's origin comes last, once the host's own start-up is done
  __early_init();
  kernel_run(torvin_firmware_main);
}
