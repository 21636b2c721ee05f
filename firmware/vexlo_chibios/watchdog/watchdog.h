// Logical watchdogs multiplexed onto the one independent watchdog: the hardware is reloaded only
// when every logical watchdog has been reset since the previous reload. Up to 31 of them; callable
// from any thread, never from the motor interrupts.
#pragma once

#include <cstdint>

void watchdogInit();
int watchdogCreate(unsigned timeout_ms);  // a zero timeout or a 32nd watchdog halts
void watchdogReset(int id);               // an unknown id halts
bool watchdogTriggeredLastReset();

namespace os::watchdog {

// One logical watchdog, started once.
class Timer {
 public:
  void startMSec(unsigned timeout_ms);
  bool isStarted() const { return id_ >= 0; }
  void reset();

 private:
  int id_ = -1;
};

}  // namespace os::watchdog
