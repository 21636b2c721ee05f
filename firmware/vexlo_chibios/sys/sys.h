// System support: console output, the halt path, the reboot request and sleeps.
//
// printf, puts and os::lowsyslog may be called from any thread, never from an interrupt handler or
// with interrupts disabled: they lock os::mutex_ and may wait on the serial queue for up to the
// per-byte timeout (2 ms for printf/puts, 1000 ms for lowsyslog). A message is cut at 255
// characters; line feeds are sent as CR LF. They return the number of bytes actually written.
#pragma once

#include <cstdint>

#include "c_library_names.h"  // the build's: a host build renames printf, puts, sleep and usleep
#include "platform/kernel.h"
#include "platform/stream.h"

extern "C" {
int printf(const char* format, ...) __attribute__((format(__printf__, 1, 2)));
int puts(const char* str);
[[noreturn]] void __assert_func(const char* file, int line, const char* func, const char* expr);
}

// Halts with "file:line:condition" when the condition is false (kept in every build).
#define ASSERT_ALWAYS(x)                                               \
  do {                                                                 \
    if (!(x)) ::os::panic(__FILE__ ":" OS_STRINGIZE(__LINE__) ":" #x); \
  } while (0)
#define OS_STRINGIZE2(x) #x
#define OS_STRINGIZE(x) OS_STRINGIZE2(x)

// Assertion that is part of the firmware's checks: halts through __assert_func when false.
#define OS_ASSERT(x) ((x) ? (void)0 : __assert_func(__FILE__, __LINE__, __func__, #x))

namespace os {

constexpr unsigned DefaultStdIOByteWriteTimeoutMSec = 2;
constexpr unsigned LowsyslogWriteTimeoutMSec = 1000;

extern BaseSequentialStream* stdio_stream_;
extern unsigned stdio_byte_write_timeout_msec_;

int lowsyslog(const char* format, ...) __attribute__((format(__printf__, 1, 2)));
// Polled, lock-free output straight to the UART data register; for the halt path only.
void emergencyPrint(const char* str);

// Halts the system with the reason (interrupts off, halt hook, panic report). Never returns.
[[noreturn]] void panic(const char* reason);

// Provided by the application: puts the outputs into a safe state; runs with interrupts disabled
// and must not block or lock.
void applicationHaltHook();

void requestReboot();
bool isRebootRequested();

}  // namespace os

// Sleep in whole seconds (seconds x 5000 must stay below 2^32) and in microseconds (rounded up to
// 200 us ticks; us x 5000 + 999999 must stay below 2^32). Zero halts. Both return 0.
int sleep(uint32_t seconds);
int usleep(uint32_t usec);
