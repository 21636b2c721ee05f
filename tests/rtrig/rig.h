// The real-time rig: the motor's interrupt-level code (commutation control, zero-cross detection,
// forced-rotation detector, motor timer, ADC and PWM modules, with the board's register accessors
// over a RAM copy of the peripheral space) driven by a player of the hardware: the 4 MHz motor
// timers, the deadline compare, the ADC with its DMA buffer at the PWM rate, and a motor plant.
// It runs one fixed sequence of scenarios from power-up and condenses what the code did into
// fixture lines (hashes of the inputs, of the outputs after every interrupt, and of the
// diagnostic report after every committed zero crossing, per window of events).
//
// The same rig runs on the host (the replay test) and on an emulated Cortex-M3 (the interrupt
// cost benchmark); both compute the same values. Everything here is deterministic.
#pragma once

#include <cstdint>

namespace rtrig {

// What an interrupt call did, as the rig can tell from the outside. ADC interrupt paths are 1..31,
// the others 32..63.
enum Path : unsigned {
  PATH_ADC_IDLE = 1,           // controller idle: the forced-rotation detector
  PATH_ADC_GATED = 2,          // running, sample ignored (blanking, crossing already found)
  PATH_ADC_COLLECT = 3,        // running, sample taken into the fit window (the fit may run)
  PATH_ADC_COMMIT = 4,         // running, crossing found and the commutation scheduled
  PATH_ADC_SPINUP = 5,         // spin-up, no commutation
  PATH_ADC_SPINUP_COMMIT = 6,  // spin-up, crossing found and the commutation started
  PATH_DEADLINE = 32,          // motor timer compare: commutation, time-out or counter wrap
  PATH_OVERFLOW = 33,          // motor timer overflow
};
const char* path_name(unsigned path);

struct Hooks {
  void (*scenario)(unsigned index, const char* name) = nullptr;  // a scenario starts
  // Right before an interrupt handler; chained when it follows the previous one at once (the
  // interrupt controller tail-chains them).
  void (*irq_begin)(bool chained) = nullptr;
  void (*irq_end)(unsigned path) = nullptr;  // right after it
  void (*period)() = nullptr;                // a PWM period has passed
  void (*line)(const char* text) = nullptr;  // one fixture line, no line feed
  bool hash_reports = false;                 // print and hash the debug report after every committed crossing
};

// Brings the real-time code up and plays every scenario, in order. Once per process.
void run(const Hooks& hooks);

// Provided by the program that runs the rig: stops with a message (an assertion failed in the
// firmware, or a scenario went wrong).
[[noreturn]] void halt(const char* why);

// Console output of the firmware: hashed while the rig takes a debug report, dropped otherwise.
bool console_capturing();
void console_write(const char* text);

}  // namespace rtrig
