// The motor trace: one CSV row per PWM period (or every Nth) with what a bench engineer would put on
// a scope: speed, the phase voltages as the ADC sampled them, currents, angles, the applied duty
// cycle and commutation step, how long each high-side switch conducted, and what the firmware's
// commutation control makes of it (its speed estimate, its state and whether it has found the step's
// zero crossing) and what its control asks for (mode and speed setpoint), read without a lock.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_sim.h"
#include "fixed_text.h"
#include "motor_io_sim.h"
#include "platform/observer.h"

namespace {

FILE* g_file = nullptr;
const char* g_path = nullptr;
unsigned long g_every = 1;
unsigned long g_count = 0;

constexpr const char* HEADER =
    "time_s,rotor_rpm,v_phase0,v_phase1,v_phase2,raw_phase0,raw_phase1,raw_phase2,i_phase0,i_phase1,i_phase2,"
    "i_bus,v_bus,raw_vbus,raw_ibus,v_star,rotor_angle_rad,electrical_angle_rad,duty_cycle,comm_step,"
    "high_on0,high_on1,high_on2,adc_delivery,fw_rpm,rtctl_state,zc_found,control_mode,cmd_rpm\n";

void opt_trace(const char* path) { g_path = path; }

void opt_trace_every(const char* value) {
  char* end = nullptr;
  g_every = strtoul(value, &end, 10);
  if (end == value || *end != '\0' || g_every == 0 || g_every > 1000000)
    sim::option_error("--trace-every", value, "expected a whole number from 1 to 1000000");
}

SIM_OPTION("--trace", "FILE.csv", "write a CSV trace of the motor: one row per PWM period (see --trace-every)", opt_trace);
SIM_OPTION("--trace-every", "N", "write only every Nth PWM period to the trace (default 1)", opt_trace_every);

// After a processor reset the run goes on in the same file.
void open_trace() {
  if (g_path == nullptr) return;
  const bool resumed = strcmp(sim::reset_cause(), "power-on") != 0;
  g_file = fopen(g_path, resumed ? "a" : "w");
  if (g_file == nullptr) sim::option_error("--trace", g_path, strerror(errno));
  static char buffer[1 << 16];
  setvbuf(g_file, buffer, _IOFBF, sizeof buffer);
  if (!resumed) fputs(HEADER, g_file);
}
SIM_START_HOOK(open_trace);

// The speed the firmware reports (stat, the bus): 0 while the commutation control is idle.
unsigned firmware_rpm() {
  const uint32_t comm_period = observed_comm_period_hnsec();
  return comm_period == 0 ? 0 : observed_rpm(comm_period);
}

}  // namespace

namespace sim::motor_io {

bool trace_enabled() { return g_path != nullptr; }  // options come before the start hooks

void trace_start(const char* path, unsigned long every) {
  g_path = path;
  g_every = every;
  open_trace();
}

bool trace_row_due() { return g_file != nullptr && g_count++ % g_every == 0; }

// One row, as "%.7f,%.2f,%.4f,%.4f,%.4f,%d,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%d,%.4f,%.5f,%.5f,%.4f,%d,%.3f,%.3f,%.3f,%d,%u,%d,%d,%d,%u\n"
// would print it, by the fast number text: at full rate the trace writes 60000 rows a second.
void trace_write(const TraceRow& r) {
  static char line[29 * (FIXED_TEXT_MAX + 1)];
  size_t n = 0;
  const auto number = [&](double v, int decimals) {
    n += fixed_text(line + n, v, decimals);
    line[n++] = ',';
  };
  const auto whole = [&](long v) {
    n += int_text(line + n, v);
    line[n++] = ',';
  };
  number(r.time_s, 7);
  number(r.rotor_rpm, 2);
  for (const double v : r.phase_v) number(v, 4);
  for (const int raw : r.raw.phase) whole(raw);
  for (const double i : r.phase_i) number(i, 4);
  number(r.ibus, 4);
  number(r.vbus, 4);
  whole(r.raw.vbus);
  whole(r.raw.ibus);
  number(r.star_v, 4);
  number(r.rotor_angle_rad, 5);
  number(r.electrical_angle_rad, 5);
  number(r.duty_cycle, 4);
  whole(r.positive_phase < 0 ? -1 : observed_commutation_step(r.positive_phase, r.negative_phase));
  for (const double on : r.high_side_fraction) number(on, 3);
  whole(r.adc_delivery ? 1 : 0);
  whole(firmware_rpm());
  whole(observed_commutation_state());
  whole(observed_zero_crossing_found() ? 1 : 0);
  whole(observed_control_mode());
  whole(observed_commanded_rpm());
  line[n - 1] = '\n';
  fwrite(line, 1, n, g_file);
}

}  // namespace sim::motor_io
