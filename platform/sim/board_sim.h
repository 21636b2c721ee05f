// The simulated board as the host program sees it: options, straps, reset cause, LED state and the
// record of RAM kept across a processor reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console_host.h"
#include "sim.h"

namespace sim {

// Command-line options of torvin-sim. Modules add theirs with a static SIM_OPTION.
struct Option {
  const char* name;     // "--motor"
  const char* metavar;  // "PRESET|FILE", or null for a flag
  const char* help;
  void (*apply)(const char* value);  // value is null for a flag; exits with a message on bad input
  Option* next;
};
void add_option(Option& option);
[[noreturn]] void option_error(const char* name, const char* value, const char* why);
// Why an opened file cannot be read as an option's input file (a directory, say), or null.
const char* unreadable_file(FILE* f);
void parse_options(int argc, char** argv);
// What the options chose for the run itself.
struct RunOptions {
  ConsoleMode console;
  const char* script;
  Pace pace;
  double duration_s;
  uint64_t seed;
  ticks_t resume_at;
};
const RunOptions& run_options();
// Replaces the restart of the program on a processor reset (tests end the process instead, with
// exit code 5, after the handler ran).
void set_reset_handler(void (*handler)(const char* cause));

// Functions run once at start, before the firmware, in registration order (peripheral models).
struct StartHook {
  void (*fn)();
  StartHook* next;
};
void add_start_hook(StartHook& hook);
void run_start_hooks();
void start_stall_detector();

uint8_t hw_minor();
void set_hw_minor(uint8_t minor);
constexpr uint32_t RESET_FLAG_IWDG_BIT = 1U << 29;
uint64_t iwdg_reload_count();
void iwdg_start_if_armed();
const char* reset_cause();  // "power-on", "software", "watchdog"

// The top of RAM that survives a reset (the boot-loader shared record lives there).
constexpr uint32_t RETAINED_RAM_ADDRESS = 0x2000FE00U;
constexpr size_t RETAINED_RAM_SIZE = 512;
uint8_t* retained_ram();

// Console UART: a held transmitter sends nothing (a stalled line), so the output queue fills.
void serial_hold_transmitter(bool hold);
size_t serial_output_queued();

// LED state from TIM3.
uint16_t led_compare(unsigned channel);
uint32_t led_rgb();

}  // namespace sim

#define SIM_OPTION_CAT2(a, b) a##b
#define SIM_OPTION_CAT(a, b) SIM_OPTION_CAT2(a, b)
#define SIM_OPTION(name, metavar, help, apply)                                                   \
  static sim::Option SIM_OPTION_CAT(sim_option_, __LINE__){name, metavar, help, apply, nullptr}; \
  static const bool SIM_OPTION_CAT(sim_option_reg_, __LINE__) = (sim::add_option(SIM_OPTION_CAT(sim_option_, __LINE__)), true)

#define SIM_START_HOOK(fn)                                                      \
  static sim::StartHook SIM_OPTION_CAT(sim_start_hook_, __LINE__){fn, nullptr}; \
  static const bool SIM_OPTION_CAT(sim_start_hook_reg_, __LINE__) = (sim::add_start_hook(SIM_OPTION_CAT(sim_start_hook_, __LINE__)), true)
