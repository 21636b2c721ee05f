// Start-up, marker table and semihosting of the benchmark image on QEMU's mps2-an385 (mps2.ld).
// Everything here except the vector table and the marker table links in the harness region, so the
// emulator's instruction log (restricted to the measured range) never shows it.
#include <cstddef>
#include <cstdint>

#include "m3bench.h"

#define M3BENCH_HARNESS(name) __attribute__((section(".text.harness.m3bench." name)))

extern "C" {
extern uint32_t __m3bench_stack_top[];
extern uint32_t __m3bench_ramfunc_start[], __m3bench_ramfunc_end[], __m3bench_ramfunc_load[];
extern uint32_t __m3bench_data_start[], __m3bench_data_end[], __m3bench_data_load[];
extern uint32_t __m3bench_bss_start[], __m3bench_bss_end[];
extern uint32_t __m3bench_peripherals_end[];
extern unsigned char __m3bench_heap_start[], __m3bench_heap_end[];
extern void (*__m3bench_preinit_array_start[])(), (*__m3bench_preinit_array_end[])();
extern void (*__m3bench_init_array_start[])(), (*__m3bench_init_array_end[])();
extern const uint16_t m3bench_marks[256];

void m3bench_reset();
void m3bench_fault();
void m3bench_fault_report(const uint32_t* frame, uint32_t exc_return);
void* _sbrk(ptrdiff_t increment);
[[noreturn]] void _exit(int status);
}

// 256 entries of `bx lr`: calling entry i puts the address m3bench_marks + 2 * i into the log once.
// An object symbol (not a function), so that its address carries no Thumb bit.
asm(R"(
  .section .m3bench_marks, "ax", %progbits
  .syntax unified
  .thumb
  .balign 512
  .global m3bench_marks
  .type m3bench_marks, %object
m3bench_marks:
  .rept 256
  bx lr
  .endr
  .size m3bench_marks, . - m3bench_marks
)");

namespace {

constexpr uint32_t SYS_WRITE0 = 0x04;
constexpr uint32_t SYS_EXIT = 0x18;
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;
constexpr uint32_t ADP_STOPPED_RUN_TIME_ERROR = 0x20023;

M3BENCH_HARNESS("semihost") uint32_t semihost(uint32_t operation, const void* argument) {
  register uint32_t r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

M3BENCH_HARNESS("print_hex") void print_hex(uint32_t value) {
  char text[11] = {'0', 'x'};
  for (unsigned i = 0; i < 8; ++i) {
    text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xFU];
  }
  text[10] = '\0';
  m3bench_print(text);
}

M3BENCH_HARNESS("unexpected") void unexpected_exception() {
  m3bench_print("m3bench: unexpected exception\n");
  m3bench_exit(3);
}

using Vector = void (*)();
struct VectorTable {
  uint32_t* initial_sp;
  Vector handlers[15 + 32];  // exceptions 1..15 and the first 32 interrupts of the machine
};

constexpr VectorTable make_vectors() {
  VectorTable table{__m3bench_stack_top, {}};
  for (auto& handler : table.handlers) {
    handler = unexpected_exception;
  }
  table.handlers[0] = m3bench_reset;  // 1 reset
  table.handlers[2] = m3bench_fault;  // 3 HardFault
  table.handlers[3] = m3bench_fault;  // 4..6 MemManage, BusFault, UsageFault (escalate when disabled)
  table.handlers[4] = m3bench_fault;
  table.handlers[5] = m3bench_fault;
  return table;
}

}  // namespace

__attribute__((section(".vectors"), used)) constinit const VectorTable m3bench_vectors = make_vectors();

// Plain loops (volatile) so that the compiler does not turn them into memcpy/memset, which link in the
// measured range and would run before .data exists.
M3BENCH_HARNESS("reset") void m3bench_reset() {
  auto copy = [](uint32_t* dst, uint32_t* end, const uint32_t* src) {
    for (volatile uint32_t* p = dst; p < end;) *p++ = *src++;
  };
  auto zero = [](uint32_t* dst, uint32_t* end) {
    for (volatile uint32_t* p = dst; p < end;) *p++ = 0;
  };
  copy(__m3bench_ramfunc_start, __m3bench_ramfunc_end, __m3bench_ramfunc_load);
  copy(__m3bench_data_start, __m3bench_data_end, __m3bench_data_load);
  zero(__m3bench_bss_start, __m3bench_bss_end);
  zero(reinterpret_cast<uint32_t*>(__m3bench_peripherals_start), __m3bench_peripherals_end);
  for (auto f = __m3bench_preinit_array_start; f < __m3bench_preinit_array_end; ++f) (*f)();
  for (auto f = __m3bench_init_array_start; f < __m3bench_init_array_end; ++f) (*f)();
  m3bench_exit(m3bench_main());
}

// Reports the PC stacked by the faulting context (the stack named by EXC_RETURN bit 2) and stops.
extern "C" __attribute__((naked, section(".text.harness.m3bench.fault"))) void m3bench_fault() {
  asm volatile(
      "tst lr, #4\n"
      "ite eq\n"
      "mrseq r0, msp\n"
      "mrsne r0, psp\n"
      "mov r1, lr\n"
      "b m3bench_fault_report\n");
}

M3BENCH_HARNESS("fault_report") void m3bench_fault_report(const uint32_t* frame, uint32_t exc_return) {
  uint32_t ipsr;
  asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  m3bench_print("m3bench: fault (exception ");
  m3bench_print_uint(ipsr & 0x1FFU);
  m3bench_print(") at pc ");
  print_hex(frame[6]);
  m3bench_print(" lr ");
  print_hex(frame[5]);
  m3bench_print(" exc_return ");
  print_hex(exc_return);
  m3bench_print("\n");
  m3bench_exit(3);
}

M3BENCH_HARNESS("mark") void m3bench_mark(unsigned id) {
  auto entry = reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(m3bench_marks) + 2U * (id & 0xFFU) + 1U);
  entry();
}

M3BENCH_HARNESS("begin") void m3bench_begin() { m3bench_mark(M3BENCH_BEGIN); }
// The ids are computed here rather than by the constexpr helpers, which an unoptimised build would
// call out of line, in the measured range.
M3BENCH_HARNESS("end_call") void m3bench_end_call(unsigned path) { m3bench_mark(path); }
M3BENCH_HARNESS("period") void m3bench_period() { m3bench_mark(M3BENCH_PERIOD); }
M3BENCH_HARNESS("gap") void m3bench_gap() { m3bench_mark(M3BENCH_GAP); }
M3BENCH_HARNESS("scenario") void m3bench_enter_scenario(unsigned scenario) { m3bench_mark(M3BENCH_SCENARIO_FIRST + scenario); }

M3BENCH_HARNESS("print") void m3bench_print(const char* text) { semihost(SYS_WRITE0, text); }

M3BENCH_HARNESS("print_uint") void m3bench_print_uint(unsigned value) {
  char text[11];
  char* p = text + sizeof text;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10U);
    value /= 10U;
  } while (value != 0U);
  m3bench_print(p);
}

namespace {
M3BENCH_HARNESS("declare") void declare(const char* kind, unsigned id, const char* name) {
  m3bench_print("m3bench ");
  m3bench_print(kind);
  m3bench_print(" ");
  m3bench_print_uint(id);
  m3bench_print(" ");
  m3bench_print(name);
  m3bench_print("\n");
}
}  // namespace

M3BENCH_HARNESS("declare_path") void m3bench_declare_path(unsigned id, const char* name) { declare("path", id, name); }

M3BENCH_HARNESS("declare_scenario") void m3bench_declare_scenario(unsigned id, const char* name) { declare("scenario", id, name); }

// QEMU takes the status from the extended exit (a parameter block); the plain one only tells success
// from failure, which stays the fallback.
M3BENCH_HARNESS("exit") void m3bench_exit(int status) {
  if (status == 0) {
    semihost(SYS_EXIT, reinterpret_cast<const void*>(ADP_STOPPED_APPLICATION_EXIT));
  } else {
    const uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, static_cast<uint32_t>(status)};
    semihost(SYS_EXIT_EXTENDED, block);
    semihost(SYS_EXIT, reinterpret_cast<const void*>(ADP_STOPPED_RUN_TIME_ERROR));
  }
  for (;;) {}
}

// newlib's malloc, for harness code that uses it: the heap lies between the peripheral window and the
// stack.
M3BENCH_HARNESS("sbrk") void* _sbrk(ptrdiff_t increment) {
  static unsigned char* top = __m3bench_heap_start;
  if (increment > __m3bench_heap_end - top) {
    return reinterpret_cast<void*>(-1);
  }
  unsigned char* old = top;
  top += increment;
  return old;
}

M3BENCH_HARNESS("_exit") void _exit(int status) { m3bench_exit(status); }
