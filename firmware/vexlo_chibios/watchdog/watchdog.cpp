/*
 * Lets several logical watchdogs share one hardware watchdog. Each owns a bit in _mask, set by its
 * reset; the reset that completes the set reloads the hardware and clears the mask for the next
 * round.
 */
#include "vexlo_chibios/watchdog/watchdog.h"

#include "platform/kernel.h"
#include "platform/system.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

constexpr unsigned MAX_WATCHDOGS = 31;

uint32_t _wdg_timeout_ms = 0;
uint32_t _mask = 0;
uint8_t _num_watchdogs = 0;
bool _triggered_reset = false;

uint32_t all_alive_mask() { return (1U << _num_watchdogs) - 1U; }

}  // namespace

void watchdogInit() {
  // Holds only while no watchdog has been created, so initialisation must come first.
  ASSERT_ALWAYS(_wdg_timeout_ms == 0);
  ASSERT_ALWAYS(system_lsi_is_on());
  while (!system_lsi_is_ready()) {}
  chSysSuspend();
  // Must be read before the flags are cleared, which would erase the cause of the reset.
  _triggered_reset = (system_reset_flags() & RESET_FLAG_IWDG) != 0;
  system_clear_reset_flags();
  chSysEnable();
  _mask = 0;
  _num_watchdogs = 0;
  chSysSuspend();
  iwdg_freeze_on_debug_halt();
  chSysEnable();
}

int watchdogCreate(unsigned timeout_ms) {
  OS_ASSERT(timeout_ms > 0);
  chSysSuspend();
  if (_num_watchdogs >= MAX_WATCHDOGS) {
    chSysEnable();
    OS_ASSERT(_num_watchdogs < MAX_WATCHDOGS);
  }
  const int id = _num_watchdogs++;
  // A new watchdog counts as already reset, so it does not hold up the current round.
  _mask |= 1U << id;
  chSysEnable();
  if (timeout_ms > _wdg_timeout_ms) _wdg_timeout_ms = timeout_ms;
  return id;
}

void watchdogReset(int id) {
  OS_ASSERT(id >= 0 && id < _num_watchdogs);
  chSysSuspend();
  _mask |= 1U << id;
  // With three watchdogs the full mask is 7: resets of 0 and 2 give 5, and only the reset of 1
  // reloads.
  if ((_mask & all_alive_mask()) == all_alive_mask()) {
    iwdg_reload();
    _mask = 0;
  }
  chSysEnable();
}

bool watchdogTriggeredLastReset() { return _triggered_reset; }

namespace os::watchdog {

void Timer::startMSec(unsigned timeout_ms) {
  id_ = watchdogCreate(timeout_ms);
  ASSERT_ALWAYS(isStarted());
}

void Timer::reset() {
  OS_ASSERT(isStarted());
  watchdogReset(id_);
}

}  // namespace os::watchdog
