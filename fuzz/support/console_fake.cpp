/*
 * Stands in for printf and puts by appending their output to one string in memory, which grows
 * until console_clear empties it.
 */
#include "console_fake.h"

#include <cstdarg>

#include "vexlo_chibios/sys/sys.h"

namespace {

std::string g_console;

int write_expanding_cr_lf(const char* text) {
  int written = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p == '\n') {
      g_console += '\r';
      written++;
    }
    g_console += *p;
    written++;
  }
  return written;
}

}  // namespace

namespace fuzz {

const std::string& console_text() { return g_console; }
void console_clear() { g_console.clear(); }

}  // namespace fuzz

extern "C" {

int printf(const char* format, ...) {
  char buffer[256];
  va_list ap;
  va_start(ap, format);
  chvsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  // Counts the characters stored, after the cut and with added CRs: "a\n" gives 3.
  return write_expanding_cr_lf(buffer);
}

int puts(const char* str) { return write_expanding_cr_lf(str) + write_expanding_cr_lf("\n"); }

}  // extern "C"
