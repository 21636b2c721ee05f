// Test pads of the simulated board: the levels are kept for tests and traces.
#include "platform/test_pads.h"

#include <cstdint>

namespace {
uint16_t _levels;
}

void testpads_init() { _levels = 0; }

void testpad_write(unsigned pin, bool level) {
  const auto bit = static_cast<uint16_t>(1U << pin);
  _levels = static_cast<uint16_t>(level ? (_levels | bit) : (_levels & ~bit));
}

bool testpad_read(unsigned pin) { return (_levels >> pin) & 1U; }
