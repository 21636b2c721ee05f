/*
 * Shares one RGB LED among several layers through a small table that is kept packed from slot 0,
 * so the top layer is the last filled slot. Setting a layer stores its colour, registers it if
 * needed and drives the timer only when it is on top; unsetting closes the gap and shows the new
 * top. One mutex guards the table, while the emergency override bypasses both.
 */
#include "board/led.h"

#include <cstdint>

#include "platform/kernel.h"
#include "platform/led_timer.h"
#include "vexlo_chibios/sys/sys.h"

namespace board {

LEDOverlay* LEDOverlay::layers[MAX_LAYERS] = {};
os::Mutex LEDOverlay::mutex;

namespace {

void set_hex_impl(uint32_t hex) {
  // Multiplying by 257 stretches 8 bits over the full 16-bit range: 0xFF becomes 65535 and 0x0F
  // becomes 3855.
  led_timer_set_compare(1, static_cast<uint16_t>(((hex >> 16) & 0xFFU) * 257U));
  led_timer_set_compare(2, static_cast<uint16_t>(((hex >> 8) & 0xFFU) * 257U));
  led_timer_set_compare(3, static_cast<uint16_t>((hex & 0xFFU) * 257U));
}

unsigned address_of(const LEDOverlay* layer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(layer)); }

// The lowest slot holding the layer (null: the lowest empty slot), or -1.
int find_slot(LEDOverlay* const (&layers)[LEDOverlay::MAX_LAYERS], const LEDOverlay* layer) {
  for (unsigned i = 0; i < LEDOverlay::MAX_LAYERS; i++) {
    if (layers[i] == layer) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void init_led() { led_timer_init(); }

void led_emergency_override(LEDColor color) { set_hex_impl(static_cast<uint32_t>(color)); }

void LEDOverlay::set_hex_rgb(uint32_t hex) {
  os::MutexLocker locker(mutex);
  color = hex;
  int position = find_slot(layers, this);
  if (position < 0) {
    position = find_slot(layers, nullptr);
    if (position < 0) {
      os::lowsyslog("LED: 0x%08x failed to register\n", address_of(this));
      // With all four slots taken the colour is stored but not shown; the next call tries to
      // register again.
      return;
    }
    layers[position] = this;
    os::lowsyslog("LED: 0x%08x registered at pos %d\n", address_of(this), position);
  }
  // The last slot must be tested first, otherwise layers[position + 1] would read past the table.
  const bool is_top = position == static_cast<int>(MAX_LAYERS) - 1 || layers[position + 1] == nullptr;
  if (is_top) set_hex_impl(color);
}

void LEDOverlay::unset() {
  os::MutexLocker locker(mutex);
  const int position = find_slot(layers, this);
  if (position >= 0) {
    layers[position] = nullptr;
    os::lowsyslog("LED: 0x%08x unregistered from pos %d\n", address_of(this), position);
  }
  unsigned n = 0;
  for (unsigned i = 0; i < MAX_LAYERS; i++) {
    // Packing in place works because n never passes i: {A, null, C, null} becomes {A, C, null,
    // null}.
    if (layers[i] != nullptr) layers[n++] = layers[i];
  }
  for (unsigned i = n; i < MAX_LAYERS; i++) layers[i] = nullptr;
  // When no layer is left the timer is not written, so the LED keeps its last colour.
  if (n > 0) {
    os::lowsyslog("LED: 0x%08x reactivated at pos %d\n", address_of(layers[n - 1]), static_cast<int>(n - 1));
    set_hex_impl(layers[n - 1]->color);
  }
}

}  // namespace board
