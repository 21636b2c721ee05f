// The layered status LED: the most recently registered layer that is still registered is shown;
// the emergency override writes straight to the hardware.
#pragma once

#include <cstdint>

#include "vexlo_chibios/sys/mutex.h"

namespace board {

enum class LEDColor : uint32_t {
  OFF = 0x000000,
  WHITE = 0xFFFFFF,
  RED = 0xFF0000,
  YELLOW = 0xFFFF00,
  GREEN = 0x00FF00,
  CYAN = 0x00FFFF,
  BLUE = 0x0000FF,
  PURPLE = 0xFF00FF,
  PALE_WHITE = 0x0F0F0F,
  DARK_RED = 0x0F0000,
  DARK_GREEN = 0x000F00,
  DARK_BLUE = 0x00000F,
};

// Starts the LED timer; once, before any layer is set.
void init_led();
// Lock-free, safe with interrupts disabled.
void led_emergency_override(LEDColor color);

class LEDOverlay {
 public:
  static constexpr unsigned MAX_LAYERS = 4;

  LEDOverlay() = default;
  ~LEDOverlay() { unset(); }
  LEDOverlay(const LEDOverlay&) = delete;
  LEDOverlay& operator=(const LEDOverlay&) = delete;

  // Registers the layer on first use; shows the colour when the layer is the top one.
  void set_hex_rgb(uint32_t hex);
  void set(LEDColor value) { set_hex_rgb(static_cast<uint32_t>(value)); }
  // Unregisters the layer and shows the one beneath.
  void unset();

  uint32_t color = 0;

  // The layer registered in the slot, or null (read-only; for a board model that names the layer
  // behind the colour it shows).
  static const LEDOverlay* layer_at(unsigned slot) { return slot < MAX_LAYERS ? layers[slot] : nullptr; }

 private:
  static LEDOverlay* layers[MAX_LAYERS];
  static os::Mutex mutex;
};

}  // namespace board
