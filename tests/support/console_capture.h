// Collects what the firmware sends on the console, for assertions.
#pragma once

#include <string>

namespace test {
// Starts collecting (clears what was collected before).
void capture_console();
// Everything sent since capture_console(), as the UART put it on the wire.
const std::string& console_text();
}  // namespace test
