// Simulated unique ID registers: a fixed ID unless --uid gives another, so that runs repeat and
// several simulated boards can be told apart.
#include "platform/uid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_sim.h"

namespace {

// Bytes in address order.
uint8_t g_uid[UID_NUM_WORDS * 4] = {0x35, 0x00, 0x2B, 0x00, 0x12, 0x51, 0x33, 0x38, 0x34, 0x36, 0x37, 0x31};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void opt_uid(const char* value) {
  if (std::strlen(value) != sizeof g_uid * 2) sim::option_error("--uid", value, "expected 24 hexadecimal digits");
  for (size_t i = 0; i < sizeof g_uid; i++) {
    const int hi = hex_digit(value[2 * i]);
    const int lo = hex_digit(value[2 * i + 1]);
    if (hi < 0 || lo < 0) sim::option_error("--uid", value, "expected 24 hexadecimal digits");
    g_uid[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
}

SIM_OPTION("--uid", "HEX24", "unique ID of the simulated chip, its 12 bytes in address order (default 35002b001251333834363731)", opt_uid);

}  // namespace

uint32_t uid_read_word(unsigned index) {
  if (index >= UID_NUM_WORDS) {
    fprintf(stderr, "torvin-sim: unique ID word %u does not exist\n", index);
    std::abort();
  }
  const uint8_t* b = g_uid + index * 4;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}
