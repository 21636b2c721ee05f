// Typing on the simulated console from a test running inside the kernel: the bytes go through the
// UART at its bit rate, and the reply is everything the firmware sent until the line fell quiet.
#pragma once

#include <cstdint>
#include <string>

#include "console_capture.h"
#include "console_host.h"
#include "platform/kernel.h"

namespace test {

// Needs capture_console() first. Returns what the console sent from the first typed byte until no
// byte came for quiet_ms (so a command's reply must not pause longer than that).
inline std::string type_on_console(const std::string& bytes, uint32_t quiet_ms = 20) {
  const size_t before = console_text().size();
  console_host_type(bytes.c_str());
  chThdSleep(MS2ST(static_cast<uint32_t>(bytes.size() / 10 + 5)));  // about 0.09 ms per byte at 115200 bit/s
  size_t seen = 0;
  while (console_text().size() != seen) {
    seen = console_text().size();
    chThdSleep(MS2ST(quiet_ms));
  }
  return console_text().substr(before);
}

}  // namespace test
