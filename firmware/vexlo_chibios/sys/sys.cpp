// Console output, the halt path with its panic report, the reboot flag and sleeps.
#include "vexlo_chibios/sys/sys.h"

#include <cstdarg>
#include <initializer_list>

#include "platform/core.h"
#include "platform/serial.h"
#include "vexlo_chibios/sys/mutex.h"
#include "vexlo_chibios/util/heapless.h"

namespace os {

// Destination of printf and puts only; lowsyslog names SD1 itself, so redirecting this pointer
// leaves the log where it is.
BaseSequentialStream* stdio_stream_ = &SD1;
unsigned stdio_byte_write_timeout_msec_ = DefaultStdIOByteWriteTimeoutMSec;

namespace {

Mutex mutex_;
// Latched: nothing here clears it, so repeated requests have no further effect.
bool reboot_request_flag = false;

constexpr unsigned PRINT_BUFFER_SIZE = 256;

// Sends the string byte by byte and returns the bytes accepted, added carriage returns included:
// "a\nb" gives 4. The timeout applies to each byte, and the first one that fails ends the output,
// so a stalled port costs one timeout and not one per remaining character.
int writeExpandingCrLf(BaseSequentialStream* stream, unsigned timeout_msec, const char* str) {
  const systime_t timeout = MS2ST(timeout_msec);
  int ret = 0;
  for (const char* p = str; *p != '\0'; p++) {
    if (*p == '\n') {
      if (!stream->put('\r', timeout)) break;
      ret++;
    }
    if (!stream->put(static_cast<uint8_t>(*p), timeout)) break;
    ret++;
  }
  return ret;
}

int genericPrint(BaseSequentialStream* stream, unsigned timeout_msec, const char* format, va_list vl) {
  // The lock covers both the shared static buffer, which spares the callers' stacks 256 bytes, and
  // the sending, so that messages of different threads do not mix.
  MutexLocker locker(mutex_);
  static char buffer[PRINT_BUFFER_SIZE];
  chvsnprintf(buffer, sizeof buffer, format, vl);
  return writeExpandingCrLf(stream, timeout_msec, buffer);
}

}  // namespace

int lowsyslog(const char* format, ...) {
  va_list vl;
  va_start(vl, format);
  const int ret = genericPrint(&SD1, LowsyslogWriteTimeoutMSec, format, vl);
  va_end(vl);
  return ret;
}

// Does not expand line feeds, so callers in the halt path spell out "\r\n".
void emergencyPrint(const char* str) {
  for (const char* p = str; *p != '\0'; p++) sdPolledPut(static_cast<uint8_t>(*p));
}

void panic(const char* reason) { chSysHalt(reason); }

void requestReboot() { reboot_request_flag = true; }
bool isRebootRequested() { return reboot_request_flag; }

}  // namespace os

extern "C" {

int printf(const char* format, ...) {
  va_list vl;
  va_start(vl, format);
  const int ret = os::genericPrint(os::stdio_stream_, os::stdio_byte_write_timeout_msec_, format, vl);
  va_end(vl);
  return ret;
}

// Sends the caller's string directly instead of through the print buffer, so the 255-character cut
// does not apply. Both writes happen under one lock, which keeps the line end attached to its
// text. The line end is tried even after the text timed out; puts("ok") returns 4 when all goes
// through.
int puts(const char* str) {
  os::MutexLocker locker(os::mutex_);
  const int ret = os::writeExpandingCrLf(os::stdio_stream_, os::stdio_byte_write_timeout_msec_, str);
  return ret + os::writeExpandingCrLf(os::stdio_stream_, os::stdio_byte_write_timeout_msec_, "\n");
}

void __assert_func(const char* file, int line, const char* func, const char* expr) {
  // Keeps other threads from running between the failed check and the halt.
  __disable_irq();
  // Lives on the stack, which is enough because panic does not return. The result reads like
  // "a.cpp:42 run: x > 0"; past 200 characters the tail, and so the condition, is cut first.
  os::heapless::String<> text;
  text.append(file).append(":").append(os::heapless::intToString(line).c_str()).append(" ");
  text.append(func).append(": ").append(expr);
  os::panic(text.c_str());
}

}  // extern "C"

namespace {

// The cast keeps the bit pattern, and radix 16 reads it as unsigned, so 0xE0000000 prints as
// "e0000000" without a sign.
void print_hex(uint32_t value) { os::emergencyPrint(os::heapless::intToString(static_cast<int32_t>(value), 16).c_str()); }

void print_register(const char* name, uint32_t value) {
  os::emergencyPrint(name);
  os::emergencyPrint("\t");
  print_hex(value);
  os::emergencyPrint("\r\n");
}

struct NamedRegister {
  const char* name;
  uint32_t value;
};

void print_registers(std::initializer_list<NamedRegister> registers) {
  for (const NamedRegister& r : registers) print_register(r.name, r.value);
}

// Reads the words at the pointer as an exception frame, the layout a Cortex-M core pushes on
// exception entry. The values are the interrupted code's registers only if such a frame lies
// exactly there.
void print_stack(uint32_t pointer) {
  print_register("Pointer", pointer);
  const ExceptionFrame f = core_read_frame(pointer);
  print_registers(
      {{"R0", f.r0}, {"R1", f.r1}, {"R2", f.r2}, {"R3", f.r3}, {"R12", f.r12}, {"R14[LR]", f.lr}, {"R15[PC]", f.pc}, {"PSR", f.psr}});
}

}  // namespace

extern "C" void vchSysHaltHook(const char* reason) {
  // Comes before any printing, because the polled report is slow and the outputs must not wait for
  // it.
  os::applicationHaltHook();
  __disable_irq();

  // From here on only emergencyPrint is used: with interrupts off the serial queue no longer
  // drains, and mutex_ may belong to the thread that was halted.
  os::emergencyPrint("\r\nPANIC [");
  const Thread* self = chThdSelf();
  const char* name = chRegGetThreadName(self);
  if (self != nullptr && name != nullptr) os::emergencyPrint(name);
  os::emergencyPrint("] ");
  if (reason != nullptr) os::emergencyPrint(reason);
  os::emergencyPrint("\r\n");

  const CoreRegisters r = core_read_registers();
  os::emergencyPrint("\r\nCore registers:\r\n");
  print_registers({{"CONTROL", r.control},
                   {"IPSR", r.ipsr},
                   {"APSR", r.apsr},
                   {"xPSR", r.xpsr},
                   {"PRIMASK", r.primask},
                   {"BASEPRI", r.basepri},
                   {"FAULTMASK", r.faultmask}});

  os::emergencyPrint("\r\nProcess stack:\r\n");
  print_stack(r.psp);
  os::emergencyPrint("\r\nMain stack:\r\n");
  print_stack(r.msp);

  const SystemControlBlock s = core_read_scb();
  os::emergencyPrint("\r\nSCB:\r\n");
  print_registers({{"AIRCR", s.aircr},
                   {"SCR", s.scr},
                   {"CCR", s.ccr},
                   {"SHCSR", s.shcsr},
                   {"CFSR", s.cfsr},
                   {"HFSR", s.hfsr},
                   {"DFSR", s.dfsr},
                   {"MMFAR", s.mmfar},
                   {"BFAR", s.bfar},
                   {"AFSR", s.afsr}});

  // Without a debugger a breakpoint instruction would itself raise a fault, hence the test.
  if (core_debugger_attached()) core_breakpoint();
}

int sleep(uint32_t seconds) {
  // Computed in 64 bits because the 32-bit product below would wrap; 858993 seconds is the longest
  // sleep accepted at 5000 ticks per second.
  ASSERT_ALWAYS(static_cast<uint64_t>(seconds) * CH_FREQUENCY < (1ULL << 32));
  chThdSleep(seconds * CH_FREQUENCY);
  return 0;
}

int usleep(uint32_t usec) {
  ASSERT_ALWAYS(static_cast<uint64_t>(usec) * CH_FREQUENCY + 999999U < (1ULL << 32));
  // Rounds up so that the sleep is not shortened to zero ticks: 50 us gives 1249999 / 1000000 = 1
  // tick, 201 us gives 2.
  chThdSleep((usec * CH_FREQUENCY + 999999U) / 1000000U);
  return 0;
}
