// The interrupt cost benchmark's program for the emulated Cortex-M3: the real-time rig with every
// interrupt call bracketed by markers (m3bench.h), which the counter turns into instruction counts
// and cycle estimates per path, plus the rig's fixture lines, which the check compares with the
// replay fixture recorded on the host (inputs and outputs, value for value, on the board's
// compiler).
#include "m3bench.h"
#include "rig.h"

namespace {

constexpr unsigned PATHS[] = {rtrig::PATH_ADC_IDLE,   rtrig::PATH_ADC_GATED,         rtrig::PATH_ADC_COLLECT, rtrig::PATH_ADC_COMMIT,
                              rtrig::PATH_ADC_SPINUP, rtrig::PATH_ADC_SPINUP_COMMIT, rtrig::PATH_DEADLINE,    rtrig::PATH_OVERFLOW};

}  // namespace

int m3bench_main() {
  for (unsigned path : PATHS) m3bench_declare_path(path, rtrig::path_name(path));
  rtrig::Hooks hooks;
  hooks.scenario = [](unsigned index, const char* name) {
    m3bench_declare_scenario(index, name);
    m3bench_enter_scenario(index);
  };
  hooks.irq_begin = [](bool chained) {
    if (!chained) m3bench_gap();
    m3bench_begin();
  };
  hooks.irq_end = [](unsigned path) { m3bench_end_call(path); };
  hooks.period = [] { m3bench_period(); };
  hooks.line = [](const char* text) {
    m3bench_print("rtrig ");
    m3bench_print(text);
    m3bench_print("\n");
  };
  rtrig::run(hooks);
  return 0;
}

namespace rtrig {
void halt(const char* why) {
  m3bench_print("rtrig halted: ");
  m3bench_print(why);
  m3bench_print("\n");
  m3bench_exit(2);
}
}  // namespace rtrig
