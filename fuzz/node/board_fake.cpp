/*
 * Runs the node against plain variables in place of the hardware, the kernel's sleep and the
 * motor. Frames that a target puts in rx() leave through bxCANPop, and what the node sends through
 * bxCANPush gathers in the outbox until someone clears it. Time moves only through advance_usec
 * and chThdSleep, and the motor timer is derived from the same counter at ten units per
 * microsecond. All of this state is global, so reset() has to come before each run.
 */
#include "board_fake.h"

#include <cmath>
#include <cstring>

#include "board/board.h"
#include "board/led.h"
#include "board/unique_id.h"
#include "check.h"
#include "motor/motor.h"
#include "motor/realtime/timer.h"
#include "platform/can_hal.h"
#include "platform/core.h"
#include "platform/kernel.h"
#include "platform/memory.h"
#include "platform/shared_ram.h"
#include "platform/status_input.h"
#include "temperature_sensor.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"

namespace {

uint64_t g_now_usec = 0;
std::deque<fuzz::board_fake::Frame> g_rx[2];
std::vector<fuzz::board_fake::Frame> g_outbox;
bool g_turning = false;
// reset() does not clear the arena or the shared RAM, so both keep their bytes from one run to the
// next.
alignas(16) uint8_t g_arena[37 * 1024];
uint8_t g_shared_ram[SHARED_RAM_SIZE];
unsigned g_lock_depth = 0;

using fuzz::check;

}  // namespace

namespace fuzz::board_fake {

// The lock depth is checked rather than set to 0, so a lock still held from the run before aborts
// here.
void reset() {
  g_now_usec = 0;
  g_rx[0].clear();
  g_rx[1].clear();
  g_outbox.clear();
  g_turning = false;
  check(g_lock_depth == 0, "the heap lock is left between operations");
}

void advance_usec(uint64_t usec) { g_now_usec += usec; }
uint64_t now_usec() { return g_now_usec; }
std::deque<Frame>& rx(unsigned iface) { return g_rx[iface]; }
std::vector<Frame>& outbox() { return g_outbox; }
void set_motor_turning(bool turning) { g_turning = turning; }

}  // namespace fuzz::board_fake

// --- clock, CAN controllers --------------------------------------------------------------------

uint64_t motor_timer_hnsec() { return g_now_usec * 10U; }

// Leaves the receive queues alone, so frames queued before the node resets its controllers are
// still delivered afterwards.
void can_hal_enable_and_reset(uint8_t iface) { check(iface < 2, "an existing controller is reset"); }
CanRxFifoStatus can_hal_read_rx_fifo_status(uint8_t) { return {}; }
bool bxCANConfigure(uint8_t iface, const BxCANTimings& timings, bool) {
  check(iface < 2 && bxCANTimingsInRange(timings), "controllers are configured with valid timings");
  return true;
}

// Never reports a full mailbox. The interface is not stored, so a frame sent on both interfaces
// appears twice in the outbox.
bool bxCANPush(uint8_t iface, uint64_t, uint64_t, uint32_t id, size_t size, const void* payload) {
  check(iface < 2 && id < (1U << 29) && size >= 1 && size <= 8 && payload != nullptr, "the node sends valid frames");
  // The empty braces zero the data bytes beyond size.
  fuzz::board_fake::Frame f{id, static_cast<uint8_t>(size), {}};
  std::memcpy(f.data, payload, size);
  g_outbox.push_back(f);
  return true;
}

bool bxCANPop(uint8_t iface, uint32_t* id, size_t* size, uint8_t* payload) {
  check(iface < 2, "frames are taken from an existing controller");
  if (g_rx[iface].empty()) return false;
  // Copied out first, because pop_front destroys the element that front() refers to.
  const fuzz::board_fake::Frame f = g_rx[iface].front();
  g_rx[iface].pop_front();
  *id = f.id;
  *size = f.size;
  // Copies all 8 bytes whatever the frame's size, so the caller's buffer must hold 8. Only the
  // first size bytes are payload.
  std::memcpy(payload, f.data, 8);
  return true;
}

void nvicEnableVector(int, uint32_t) {}

// --- kernel pieces the node uses beyond the fake kernel's ------------------------------------------

void chSysLock() {}
void chSysUnlock() {}
// Sleeping moves the clock instead of waiting: a tick counts as 200 microseconds, so 5 ticks add
// 1000. Code that polls with sleeps therefore reaches its deadline.
void chThdSleep(systime_t ticks) { g_now_usec += static_cast<uint64_t>(ticks) * 200U; }

// --- board --------------------------------------------------------------------------------------

namespace board {
HardwareVersion detect_hardware_version() { return {1, 1}; }
// The highest index, not a count: interfaces 0 and 1 exist, matching the two queues in g_rx.
int get_max_can_interface_index() { return 1; }
// Counts depth, so nested locking is accepted as long as each lock is matched by an unlock.
void heapLock() { g_lock_depth++; }
void heapUnlock() {
  check(g_lock_depth > 0, "the heap lock is left only after it was taken");
  g_lock_depth--;
}
// Must stay constant within a run, because node_fuzz.cpp hashes this same ID to build the
// allocator's answer.
UniqueID read_unique_id() { return {0x35, 0x00, 0x2b, 0x00, 0x12, 0x51, 0x33, 0x38, 0x34, 0x36, 0x37, 0x31}; }
bool try_read_device_signature(DeviceSignature&) { return false; }
void LEDOverlay::set_hex_rgb(uint32_t) {}
void LEDOverlay::unset() {}
}  // namespace board

// The node's register service keeps a flash backend it never uses for writes.
namespace os::stm32 {
// The comma operator runs the check first; -5 only gives the function a value to return.
int ConfigStorageBackend::read(unsigned, void*, unsigned) { return fuzz::check(false, "no flash read by the node"), -5; }
int ConfigStorageBackend::write(unsigned, const void*, unsigned) { return fuzz::check(false, "no flash write by the node"), -5; }
int ConfigStorageBackend::erase() { return fuzz::check(false, "no flash erase by the node"), -5; }
}  // namespace os::stm32

void* heap_arena_base() { return g_arena; }
size_t heap_arena_size() { return sizeof g_arena; }
uint8_t* shared_ram() { return g_shared_ram; }
bool status_input_is_high() { return false; }

namespace temperature_sensor {
int get_temperature_K() { return 300; }
}  // namespace temperature_sensor

// --- motor: what the node may tell it ----------------------------------------------------------------

void motor_set_rpm(unsigned, int ttl_ms) { check(ttl_ms >= 0 && ttl_ms <= 1000, "setpoints carry the configured time to live"); }
void motor_set_duty_cycle(float, int ttl_ms) { check(ttl_ms >= 0 && ttl_ms <= 1000, "setpoints carry the configured time to live"); }
void motor_beep(int, int) {}
// Makes motor_is_idle() true again, until the target calls set_motor_turning(true).
void motor_stop() { g_turning = false; }
bool motor_is_idle() { return !g_turning; }
void motor_set_current_ttl_expiry_handler(IStateAwareHandler* handler) { check(handler != nullptr, "an expiry handler is installed"); }
unsigned motor_get_rpm() { return g_turning ? 3000U : 0U; }
float motor_get_duty_cycle() { return g_turning ? 0.3F : 0.0F; }
// Either pointer may be null when the caller wants only one of the values.
void motor_get_input_voltage_current(float* voltage, float* current) {
  if (voltage != nullptr) *voltage = 16.0F;
  if (current != nullptr) *current = 1.0F;
}
uint64_t motor_get_zc_failures_since_start() { return 0; }
