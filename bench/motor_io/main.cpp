// How fast the simulator runs with the motor I/O at work: virtual seconds per wall second in fast
// pace, with the plant integrated through the PWM stage and the ADC converting and interrupting at
// 60 kHz. In this process, the bare motor I/O (PWM stage, motor timer, ADC, forced-rotation
// detector, plant) with the rotor turned by an outside drive, the bridge freewheeling and then
// driving one commutation step; and torvin-sim as a whole, booting the firmware with the rotor
// turned (--spin). Usage: bench_motor_io [virtual-seconds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../../tests/support/ram_config_storage.h"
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

extern char** environ;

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

// torvin-sim for the same virtual time; its console output goes to a file, which tells whether the
// firmware set the motor I/O up.
void whole_simulator() {
  char out_path[] = "/tmp/bench_motor_io_XXXXXX";
  const int fd = mkstemp(out_path);
  if (fd < 0) return;
  close(fd);
  const std::string duration = std::to_string(g_seconds);
  const std::string spin = std::to_string(static_cast<int>(SPIN_RPM));
  const char* args[] = {TORVIN_SIM_PATH, "--pace", "fast", "--duration", duration.c_str(), "--console", "none", "--spin", spin.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path, O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &fa, nullptr, const_cast<char**>(args), environ) != 0) {
    std::printf("cannot start %s\n", args[0]);
    return;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::stringstream text;
  text << std::ifstream(out_path).rdbuf();
  unlink(out_path);
  const bool motor_io_running = text.str().find("Motor: PWM freq:") != std::string::npos;
  std::printf("%-58s %6.1f virtual s per wall s%s\n", "torvin-sim booting the firmware, --spin 3000:", g_seconds / wall,
              motor_io_running ? "" : " (the firmware did not start the motor I/O)");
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
