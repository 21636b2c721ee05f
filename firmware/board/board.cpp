/*
 * Brings the board up in a fixed order and hands the caller a running watchdog. Facts about the
 * hardware come from a table indexed by the minor revision read from port C. Set-up errors end in
 * die(), which does not return, or in a panic. The start-up and halt hooks and the transport
 * heap's lock pair are here too.
 */
#include "board/board.h"

#include "board/led.h"
#include "board/transport_heap.h"
#include "motor/motor.h"
#include "platform/core.h"
#include "platform/flash.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"
#include "vexlo_chibios/sys/sys.h"

namespace board {

namespace {

constexpr RevisionDescription REVISIONS[] = {
    {0, 0.005F, 10.0F, 10000.0F, 1300.0F},
    {1, 0.005F, 10.0F, 10000.0F, 1300.0F},
    {0, 0.001F, 10.0F, 10000.0F, 1300.0F},
    {1, 0.0002F, 20.0F, 110000.0F, 3300.0F},
};
constexpr unsigned NUM_REVISIONS = sizeof(REVISIONS) / sizeof(REVISIONS[0]);

constexpr uint32_t page_of(uint32_t address) { return address / FLASH_PAGE_SIZE; }
// Flash is erased by whole pages, so rewriting one copy would wipe the other if they shared a
// page. Comparing the pages of the first and last byte shows that a copy does not straddle two.
static_assert(page_of(ConfigStorageAddress) == page_of(ConfigStorageAddress + ConfigStorageSize - 1) &&
                  page_of(ConfigBackupStorageAddress) == page_of(ConfigBackupStorageAddress + ConfigStorageSize - 1) &&
                  page_of(ConfigStorageAddress) != page_of(ConfigBackupStorageAddress),
              "each copy of the parameters in an erase page of its own");

}  // namespace

os::watchdog::Timer init(unsigned watchdog_timeout_ms) {
  halInit();
  chSysInit();

  // Started before the remaining set-up so that a hang there is covered too; the caller must keep
  // resetting the returned timer.
  watchdogInit();
  os::watchdog::Timer wdt;
  wdt.startMSec(watchdog_timeout_ms);

  sdStart(&SD1, nullptr);

  init_led();

  static os::stm32::ConfigStorageBackend config_storage_backend(ConfigStorageAddress, ConfigStorageSize);
  static os::stm32::ConfigStorageBackend config_backup_storage_backend(ConfigBackupStorageAddress, ConfigStorageSize);
  const int config_init_res = os::config::init(&config_storage_backend, &config_backup_storage_backend);
  if (config_init_res < 0) die(config_init_res);

  if (!transport_heap_init()) {
    printf("o1heap failed to initialize\n");
    os::panic("o1heap");
  }
  return wdt;
}

void die(int error) {
  os::lowsyslog("FATAL ERROR %d\n", error);
  for (;;) {
    led_emergency_override(LEDColor::RED);
    sleep(1);
  }
}

void reboot() {
  constexpr uint32_t VECTKEY = 0x05FAU << 16;
  constexpr uint32_t PRIGROUP_MASK = 7U << 8;
  constexpr uint32_t SYSRESETREQ = 1U << 2;
  core_dsb();
  // The register ignores writes without the key in its upper half. Only the priority grouping is
  // carried over from the value read.
  core_write_aircr(VECTKEY | (core_read_aircr() & PRIGROUP_MASK) | SYSRESETREQ);
  core_dsb();
  for (;;) core_spin_hint();
}

// Four bits give minors 0 to 15 but the table has four rows, so lookups check the range first.
HardwareVersion detect_hardware_version() { return HardwareVersion{1, static_cast<uint8_t>(gpioc_read_inputs() & 0x0FU)}; }

int get_max_can_interface_index() {
  const unsigned minor = detect_hardware_version().minor;
  OS_ASSERT(minor < NUM_REVISIONS);
  return REVISIONS[minor].max_can_interface_index;
}

float get_current_shunt_resistance() { return describe_hardware().current_shunt_resistance; }

const RevisionDescription& describe_hardware() {
  const unsigned minor = detect_hardware_version().minor;
  if (minor >= NUM_REVISIONS) die(0);
  return REVISIONS[minor];
}

// The transport heap may be entered from any context; the status saved here is given back on the
// way out, so a caller already inside a lock section stays inside it.
syssts_t g_heap_irq_status_ = 0;

// There is one saved status, so lock and unlock must pair up without nesting.
void heapLock() { g_heap_irq_status_ = chSysGetStatusAndLockX(); }
void heapUnlock() { chSysRestoreStatusX(g_heap_irq_status_); }

}  // namespace board

namespace os {

void applicationHaltHook() {
  motor_emergency();
  board::led_emergency_override(board::LEDColor::RED);
}

}  // namespace os

extern "C" void __early_init() {
  while (!system_lsi_is_ready()) {}
}

extern "C" void boardInit() { system_apply_board_remaps(); }
