// Board bring-up and the hardware description by revision straps.
#pragma once

#include <cstdint>

#include "platform/startup.h"
#include "vexlo_chibios/watchdog/watchdog.h"

namespace board {

struct HardwareVersion {
  uint8_t major;
  uint8_t minor;
};

// The parameter store: its image at the last kilobyte of the flash, and a second copy of the same
// size and format in the erase page below (at the same place in its page), so that no erase ever
// touches both.
constexpr uint32_t ConfigStorageAddress = 0x0803FC00U;
constexpr unsigned ConfigStorageSize = 1024;
constexpr uint32_t ConfigBackupStorageAddress = 0x0803F400U;

// Kernel, watchdog, console port, LED, parameter store and transport heap; returns the caller's
// supervision watchdog. Dies on a parameter store failure; halts when the heap cannot be made.
os::watchdog::Timer init(unsigned watchdog_timeout_ms);
// Logs "FATAL ERROR <code>" once, then keeps the LED red forever.
[[noreturn]] void die(int error);
[[noreturn]] void reboot();

// What a hardware revision fits.
struct RevisionDescription {
  int max_can_interface_index;     // the last CAN interface in use
  float current_shunt_resistance;  // ohm
  float current_amplifier_gain;
  float voltage_divider_top;     // ohm, input voltage to the ADC pin
  float voltage_divider_bottom;  // ohm, ADC pin to ground
};

HardwareVersion detect_hardware_version();  // reads the straps at every call
int get_max_can_interface_index();          // 0 or 1; an unknown revision halts
float get_current_shunt_resistance();       // ohm; an unknown revision dies with 0
// The fitted revision's description; an unknown revision dies with 0.
const RevisionDescription& describe_hardware();

// Critical section of the transport heap.
void heapLock();
void heapUnlock();

}  // namespace board
