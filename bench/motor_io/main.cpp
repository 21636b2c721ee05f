// How fast the simulator runs with the motor I/O at work: virtual seconds per wall second in fast
// pace, with the plant integrated through the PWM stage and the ADC converting and interrupting at
// 60 kHz. In this process, the bare motor I/O (PWM stage, motor timer, ADC, forced-rotation
// detector, plant) with the rotor turned by an outside drive, the bridge freewheeling and then
// driving one commutation step; and torvin-sim as a whole, booting the firmware with the rotor
// turned (--spin), and running the motor at duty cycle 0.6 without and with a full-rate trace.
// Usage: bench_motor_io [virtual-seconds]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim_process.h"

#include "ram_config_storage.h"
#include "board_sim.h"
#include "console_host.h"
#include "kernel_sim.h"
#include "motor/realtime/adc.h"
#include "motor/realtime/motor_forced_rotation_detection.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "plant/plant.h"
#include "platform/core.h"
#include "platform/serial.h"
#include "sim.h"

namespace {

constexpr double SPIN_RPM = 3000;
double g_seconds = 10;

void measure(const char* what) {
  const auto t0 = std::chrono::steady_clock::now();
  chThdSleep(static_cast<systime_t>(g_seconds * CH_FREQUENCY));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-58s %6.1f virtual s per wall s\n", what, g_seconds / wall);
}

int bench_main() {
  console_host_set_sink([](uint8_t) {});
  static test::RamConfigStorage storage;
  sdStart(&SD1, nullptr);
  os::config::init(&storage);
  plant::set_spin_rpm(SPIN_RPM);
  plant::reset();
  if (motor_pwm_init() != 0 || motor_adc_init(0.005F) != 0) {
    std::printf("motor I/O set-up failed\n");
    sim::quit(1);
  }
  motor_timer_init();
  motor_forced_rotation_detector_init();
  measure("motor I/O, bridge freewheeling, rotor turned at 3000 RPM:");

  __disable_irq();
  motor_pwm_set_step_from_isr(&COMMUTATION_TABLE_FORWARD[0], motor_pwm_compute_pwm_val(0.3F));
  __enable_irq();
  measure("motor I/O, one step at duty cycle 0.3, rotor at 3000 RPM:");
  std::fflush(stdout);
  sim::quit(0);
}

// torvin-sim for the same virtual time, booting with the rotor turned; its console tells whether
// the firmware set the motor I/O up. Then the firmware driving the default motor at duty cycle 0.6
// (started 1.5 s after reset), without and with a full-rate trace.
void whole_simulator() {
  const bench::SimRun spun = bench::run_sim(g_seconds, {"--spin", std::to_string(static_cast<int>(SPIN_RPM))});
  const bool motor_io_running = spun.console.find("Motor: PWM freq:") != std::string::npos;
  std::printf("%-58s %6.1f virtual s per wall s%s\n", "torvin-sim booting the firmware, --spin 3000:", g_seconds / spun.wall_s,
              motor_io_running ? "" : " (the firmware did not start the motor I/O)");
  const std::string script = "wait 1.5\ndc arm\ndc 0.6\n";
  const bench::SimRun running = bench::run_sim(g_seconds, {}, script);
  const bool spinning = running.console.find("Duty cycle 0.6") != std::string::npos;
  std::printf("%-58s %6.1f virtual s per wall s%s\n", "torvin-sim running preset b at duty cycle 0.6:", g_seconds / running.wall_s,
              spinning ? "" : " (the motor did not start)");
  char trace_path[] = "/tmp/bench_motor_io_trace_XXXXXX";
  const int fd = mkstemp(trace_path);
  if (fd < 0) return;
  close(fd);
  const bench::SimRun traced = bench::run_sim(g_seconds, {"--trace", trace_path}, script);
  unlink(trace_path);
  std::printf("%-58s %6.1f virtual s per wall s (%.2fx the time)\n", "the same with --trace (every PWM period):", g_seconds / traced.wall_s,
              traced.wall_s / running.wall_s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_seconds = std::atof(argv[1]);
  if (!(g_seconds > 0)) g_seconds = 10;
  std::printf("%.0f virtual seconds each, PWM and ADC at 60 kHz, default motor (preset b)\n", g_seconds);
  whole_simulator();
  std::fflush(stdout);
  sim::set_pace(sim::Pace::fast);
  sim::run_start_hooks();
  kernel_run(bench_main);
}
