// Harness side of the Cortex-M3 benchmark (bench/m3/README.md): markers that bracket the measured
// calls in QEMU's instruction log, semihosting output and exit.
//
// Placement: the functions of a torvin_m3_bench() target's SOURCES (and any input section named
// .text.harness or .text.harness.*) link at 0x00200000 and up, outside the logged range; everything
// else (the firmware, the board layer, libc, the marker table, and inline functions and templates with
// vague linkage, wherever they come from) links below 0x00200000 and is logged.
// m3count.py reads the markers from the log; only the marker entry's `bx lr` is logged and it is never
// counted as part of a call.
#pragma once

#include <cstdint>

// Marker protocol: an id is the index of the entry of the marker table that was called.
constexpr unsigned M3BENCH_BEGIN = 0;            // a measured call starts now
constexpr unsigned M3BENCH_END_FIRST = 1;        // END of the current call, classified as path `id`
constexpr unsigned M3BENCH_ADC_PATH_LAST = 31;   // paths 1..31 are ADC interrupt paths
constexpr unsigned M3BENCH_END_LAST = 63;        // paths 32..63: other interrupts (deadline, overflow)
constexpr unsigned M3BENCH_SCENARIO_FIRST = 64;  // SCENARIO id-64: the following calls belong to it
constexpr unsigned M3BENCH_SCENARIO_LAST = 127;
constexpr unsigned M3BENCH_PERIOD = 128;  // one PWM period of the scenario has elapsed
// Interrupted code ran since the last call. A BEGIN directly after an END (no marker between) is a
// tail-chained interrupt; calls of one period that are not back to back need a GAP between them.
constexpr unsigned M3BENCH_GAP = 129;

constexpr unsigned m3bench_end(unsigned path) { return path; }
constexpr unsigned m3bench_scenario(unsigned scenario) { return M3BENCH_SCENARIO_FIRST + scenario; }

// Peripheral window: the STM32's 0x40000000..0x4003FFFF at the same offsets in the harness's RAM, where
// the board layer built with TORVIN_PERIPHERALS_AT=0x20000000 addresses its registers. Zeroed at reset.
extern "C" unsigned char __m3bench_peripherals_start[];
constexpr uint32_t M3BENCH_PERIPHERALS = 0x20000000U;
constexpr uint32_t M3BENCH_PERIPHERAL_SPAN = 0x40000U;
template <typename T = uint32_t>
[[gnu::always_inline]] inline volatile T& m3bench_peripheral(uint32_t stm32_address) {
  return *reinterpret_cast<volatile T*>(__m3bench_peripherals_start + (stm32_address - 0x40000000U));
}

// Calls marker entry `id` (0..255). Costs nothing in the counts.
void m3bench_mark(unsigned id);

// The markers of the protocol. Out of line in the harness region: a copy of an inline function could
// land in the measured range (see M3BENCH_MEASURE) and would then be counted.
void m3bench_begin();
void m3bench_end_call(unsigned path);
void m3bench_period();
void m3bench_gap();
void m3bench_enter_scenario(unsigned scenario);

// Brackets one measured call. Between BEGIN and END only the call may run, and the code around it must
// be harness code: a macro expands into the harness function itself, whereas a template or inline
// helper (vague linkage) links into the measured range (mps2.ld) and would be counted with the call.
#define M3BENCH_MEASURE(path, call) \
  do {                              \
    m3bench_begin();                \
    call;                           \
    m3bench_end_call(path);         \
  } while (0)

// Semihosting SYS_WRITE0: writes a NUL-terminated string to QEMU's standard output.
void m3bench_print(const char* text);
// Writes a decimal number (no allocation, no formatter).
void m3bench_print_uint(unsigned value);
// Prints "m3bench path <id> <name>" / "m3bench scenario <id> <name>", the names m3count.py reports.
void m3bench_declare_path(unsigned id, const char* name);
void m3bench_declare_scenario(unsigned id, const char* name);

// Ends the emulation; QEMU exits with `status` (0..255).
[[noreturn]] void m3bench_exit(int status);

// The harness's entry point, called after start-up; its result is the exit status.
int m3bench_main();
