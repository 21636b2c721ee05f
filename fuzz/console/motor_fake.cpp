// The motor's real-time layer and the board beneath the console for the console fuzz target. Before
// motor_init nothing may drive the bridge (every such call is a finding); afterwards the fakes check
// what they are given as the real layer would assert it: phase indices of an engaged step distinct
// and in range, compare values the PWM stage can take, manipulation states it knows.
#include "motor_fake.h"

#include <cmath>

#include "board/board.h"
#include "board/unique_id.h"
#include "check.h"
#include "motor/realtime/adc.h"
#include "motor/realtime/api.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "motor/rpmctl.h"
#include "platform/core.h"
#include "platform/kernel.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "vexlo_chibios/sys/sys.h"
#include "vexlo_chibios/watchdog/watchdog.h"

namespace {

using fuzz::check;

bool g_ready = false;
bool g_running = false;
uint32_t g_primask = 0;
fuzz::motor_fake::EngagedStep g_step{};

void driven(const char* what) { check(g_ready, what); }

}  // namespace

namespace fuzz::motor_fake {
void reset(bool ready) {
  g_ready = ready;
  g_running = false;
  g_step = {};
  check(g_primask == 0, "interrupts are unmasked between commands");
}

EngagedStep take_engaged_step() {
  const EngagedStep step = g_step;
  g_step = {};
  return step;
}
}  // namespace fuzz::motor_fake

void __disable_irq() { g_primask = 1; }
void __enable_irq() { g_primask = 0; }
uint32_t __get_PRIMASK() { return g_primask; }

uint64_t motor_timer_hnsec() { return 0; }

int motor_rtctl_init(const motor_rtctl_hardware_info*) { return 0; }
void motor_rtctl_confirm_initialization() {}
void motor_rtctl_start(float initial, float target, float, bool, unsigned) {
  driven("no start before motor_init");
  check(initial > 0 && target > 0 && std::isfinite(initial) && std::isfinite(target), "a start has positive duty cycles");
  g_running = true;
}
void motor_rtctl_stop() {
  driven("no stop of the real-time control before motor_init");
  g_running = false;
}
void motor_rtctl_set_duty_cycle(float dc) { check(dc >= -1.0F && dc <= 1.0F, "duty cycles within -1 to 1"); }
motor_rtctl_state motor_rtctl_get_state() { return g_running ? MOTOR_RTCTL_STATE_RUNNING : MOTOR_RTCTL_STATE_IDLE; }
void motor_rtctl_beep(int, int) { driven("no beep before motor_init"); }
uint32_t motor_rtctl_get_comm_period_hnsec() { return g_running ? 20000U : 0U; }
uint64_t motor_rtctl_get_zc_failures_since_start() { return 0; }
void motor_rtctl_emergency() {}
void motor_rtctl_get_input_voltage_current(float* voltage, float* current) {
  *voltage = 16.0F;
  *current = 0.5F;
}
uint32_t motor_rtctl_get_min_comm_period_hnsec() { return 500; }
float motor_rtctl_catch(bool) {
  driven("no catch of a turning rotor before motor_init");
  return 0.0F;
}
float motor_rtctl_get_bemf_ratio(float) { return 0.6F; }
void motor_rtctl_get_debug_info(motor_rtctl_debug_info* out) { *out = {}; }
void motor_rtctl_print_debug_report(const motor_rtctl_debug_info&) { printf("Motor RTCTL state\n"); }
void motor_rtctl_print_debug_info() { motor_rtctl_print_debug_report({}); }
motor_rtctl_forced_rotation motor_rtctl_get_forced_rotation_state() { return MOTOR_RTCTL_FORCED_ROT_NONE; }
int motor_rtctl_test_hardware() { return driven("no self-test before motor_init"), 0; }
int motor_rtctl_test_motor() { return driven("no motor test before motor_init"), 0; }

int rpmctl_init() { return 0; }
void rpmctl_reset() {}
void rpmctl_preset(float) {}
float rpmctl_update(const rpmctl_input*) { return 0.0F; }

int watchdogCreate(unsigned) { return 0; }
void watchdogReset(int) {}

// The bench commands of "m" (the real code of motor/realtime/motor_debug_cli.cpp runs on these).
motor_adc_sample motor_adc_get_last_sample() { return {}; }
int motor_pwm_compute_pwm_val(float dc) {
  check(dc >= -1.0F && dc <= 1.0F, "a compare value is computed for duty cycles within -1 to 1");
  return static_cast<int>(dc * 600.0F) + 600;
}
void motor_pwm_set_freewheeling() { driven("no freewheeling command before motor_init"); }
void motor_pwm_set_step_from_isr(const motor_pwm_commutation_step* step, int pwm_val) {
  driven("no step before motor_init");
  check(g_primask == 1, "a step is engaged with interrupts masked");
  const int p = step->positive, n = step->negative, f = step->floating;
  check(p >= 0 && p < 3 && n >= 0 && n < 3 && f >= 0 && f < 3 && p != n && p != f && n != f, "a step names three distinct phases");
  check(pwm_val >= 0 && pwm_val <= 1200, "a compare value the stage can take");
  g_step = {true, p, n};
}
void motor_pwm_manip(const motor_pwm_phase_manip command[MOTOR_NUM_PHASES]) {
  driven("no phase manipulation before motor_init");
  for (int i = 0; i < MOTOR_NUM_PHASES; i++) check(command[i] >= 0 && command[i] <= 3, "a known manipulation state");
}

namespace board {
HardwareVersion detect_hardware_version() { return {1, 1}; }
UniqueID read_unique_id() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; }
bool try_read_device_signature(DeviceSignature&) { return false; }
bool try_write_device_signature(const DeviceSignature&) { return true; }
}  // namespace board

namespace os {
void requestReboot() {}
}  // namespace os

// Sleeps end at once: no time passes in the fuzz targets.
int sleep(uint32_t) { return 0; }
int usleep(uint32_t) { return 0; }
void chThdSleep(systime_t) {}
eventmask_t chEvtWaitAnyTimeout(eventmask_t, systime_t) { return fuzz::check(false, "the control thread never runs here"), 0; }
tprio_t chThdSetPriority(tprio_t priority) { return priority; }

// The console starts its shell on SD1; the target calls the commands itself.
SerialDriver SD1;
bool SerialDriver::put(uint8_t, systime_t) { return fuzz::check(false, "commands print through printf"), false; }
int SerialDriver::get(systime_t) { return -1; }
const ShellConfig* g_shell_config = nullptr;
void shellInit() {}
Thread* shellCreateStatic(const ShellConfig* config, void*, size_t, tprio_t) {
  g_shell_config = config;
  return nullptr;
}
