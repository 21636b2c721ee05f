// Simulated system peripherals: the low-speed oscillator, reset flags, the independent watchdog
// (armed only when --watchdog asks for it), the revision straps and the transport arena.
#include "platform/memory.h"
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_sim.h"
#include "sim.h"

namespace {

constexpr uint32_t RESET_FLAG_SOFTWARE = 1U << 28;
constexpr uint32_t RESET_FLAG_POWER_ON = 1U << 27;
constexpr uint32_t RESET_FLAG_PIN = 1U << 26;

uint32_t g_reset_flags = 0;
// Set by the first read or by a clear, whichever comes first, so that a clear made before any read
// is not undone by a later read deriving the flags again.
bool g_flags_read = false;
uint32_t g_watchdog_ms = 0;
sim::Event g_watchdog_event;
uint64_t g_reloads = 0;

// About 37 KiB, as the board's linker layout leaves.
constexpr size_t ARENA_SIZE = 37 * 1024;
alignas(16) uint8_t g_arena[ARENA_SIZE];

void watchdog_expired(void*) { sim::processor_reset("watchdog"); }

void parse_watchdog(const char* value) {
  char* end = nullptr;
  const unsigned long ms = strtoul(value, &end, 10);
  // Zero is refused because g_watchdog_ms uses it for "not armed". Trailing text fails too: "500x"
  // leaves end at the x.
  if (end == value || *end != '\0' || ms == 0 || ms > 26000)
    sim::option_error("--watchdog", value, "expected milliseconds from 1 to 26000");
  g_watchdog_ms = static_cast<uint32_t>(ms);
}

SIM_OPTION("--watchdog", "MS", "arm the independent watchdog with this period (the firmware leaves it disarmed)", parse_watchdog);

// The pin flag accompanies every cause, since an internal reset on the STM32 also pulls the reset
// pin low. A cause other than the two named counts as power-on.
uint32_t flags_for_cause() {
  const char* cause = sim::reset_cause();
  if (strcmp(cause, "watchdog") == 0) return sim::RESET_FLAG_IWDG_BIT | RESET_FLAG_PIN;
  if (strcmp(cause, "software") == 0) return RESET_FLAG_SOFTWARE | RESET_FLAG_PIN;
  return RESET_FLAG_POWER_ON | RESET_FLAG_PIN;
}

}  // namespace

bool system_lsi_is_on() { return true; }
bool system_lsi_is_ready() { return true; }

uint32_t system_reset_flags() {
  if (!g_flags_read) {
    g_reset_flags = flags_for_cause();
    g_flags_read = true;
  }
  return g_reset_flags;
}

void system_clear_reset_flags() {
  g_flags_read = true;
  g_reset_flags = 0;
}

// Counts the reload even while the watchdog is disarmed. Otherwise it moves the one expiry event:
// with 500 ms it lands 36,000,000 ticks from now, and watchdog_expired runs only if no reload
// comes before that.
void iwdg_reload() {
  g_reloads++;
  if (g_watchdog_ms == 0) return;
  g_watchdog_event.fn = watchdog_expired;
  sim::event_arm(g_watchdog_event, sim::now() + sim::ticks_from_ms(g_watchdog_ms));
}

void iwdg_freeze_on_debug_halt() {}
void system_apply_board_remaps() {}

uint16_t gpioc_read_inputs() { return sim::hw_minor(); }

void* heap_arena_base() { return g_arena; }
size_t heap_arena_size() { return ARENA_SIZE; }

namespace sim {
uint64_t iwdg_reload_count() { return g_reloads; }
// The first reload starts the countdown, so it also adds one to the reload count.
void iwdg_start_if_armed() {
  if (g_watchdog_ms != 0) iwdg_reload();
}
}  // namespace sim
