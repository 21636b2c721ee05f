// Harness of the m3count.py self-test: calls the functions of measured.S in a fixed pattern of
// scenarios, periods and paths that test_m3count.py checks against the cycle model.
#include <cstdint>

#include "m3bench.h"

extern "C" {
int st_apb1();
int st_loop(int n);
int st_wide(int x);
int st_cond(int a, int b);
void st_call(uint32_t* words);
void st_fault();
}

namespace {

enum Path : unsigned {
  APB1 = 1,
  LOOP = 2,
  WIDE = 3,
  COND = 4,
  RAM_CALL = 32,
  CHAINED = 33,
};

uint32_t words[2];
volatile int sink;

}  // namespace

// Vague linkage: links in the measured range (mps2.ld), as an inline function of the firmware would.
// Runs once outside any call, so it shows up in the log but in no path.
[[gnu::noinline]] inline int st_inline_twice(int x) { return 2 * x; }

int m3bench_main() {
  m3bench_print("selftest: harness running\n");
  m3bench_declare_path(APB1, "apb1");
  m3bench_declare_path(LOOP, "loop");
  m3bench_declare_path(WIDE, "wide");
  m3bench_declare_path(COND, "cond");
  m3bench_declare_path(RAM_CALL, "ram_call");
  m3bench_declare_path(CHAINED, "chained");
  m3bench_declare_scenario(0, "basic");
  m3bench_declare_scenario(1, "chain");
  sink = st_inline_twice(sink);
  if (reinterpret_cast<uintptr_t>(__m3bench_peripherals_start) != M3BENCH_PERIPHERALS || m3bench_peripheral(0x40000024) != 0) {
    return 2;
  }

#if defined(M3BENCH_SELFTEST_FAULT)
  m3bench_enter_scenario(0);
  M3BENCH_MEASURE(APB1, st_fault());
  return static_cast<int>(words[0]);  // not reached: the fault handler ends the run with status 3
#else
  // basic: two periods with two separate ADC calls, one without any, one with a third path.
  m3bench_enter_scenario(0);
  for (int i = 0; i < 2; ++i) {
    M3BENCH_MEASURE(APB1, sink = st_apb1());
    m3bench_gap();
    M3BENCH_MEASURE(LOOP, sink = st_loop(4));
    m3bench_period();
  }
  m3bench_period();
  M3BENCH_MEASURE(WIDE, sink = st_wide(1));
  m3bench_period();

  // chain: an ADC call with another interrupt tail-chained to it, then calls separated by markers.
  m3bench_enter_scenario(1);
  M3BENCH_MEASURE(COND, sink = st_cond(0, 0));
  M3BENCH_MEASURE(CHAINED, sink = st_apb1());
  m3bench_period();
  M3BENCH_MEASURE(COND, sink = st_cond(0, 1));
  m3bench_period();
  m3bench_print("selftest: a line for the output\n");
  M3BENCH_MEASURE(RAM_CALL, st_call(words));
  m3bench_period();
  // st_apb1 ran three times on TIM2's counter, through the window.
  return m3bench_peripheral(0x40000024) == 3 ? 0 : 1;
#endif
}
