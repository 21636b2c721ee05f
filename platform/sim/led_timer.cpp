// Simulated TIM3: keeps the three compare values, from which the simulator shows the LED colour.
#include "platform/led_timer.h"

#include "board_sim.h"

namespace {
uint16_t g_compare[3] = {0, 0, 0};
bool g_running = false;
}  // namespace

void led_timer_init() {
  g_compare[0] = g_compare[1] = g_compare[2] = 0;
  g_running = true;
}

void led_timer_set_compare(unsigned channel, uint16_t value) {
  if (channel >= 1 && channel <= 3) g_compare[channel - 1] = value;
}

namespace sim {
uint16_t led_compare(unsigned channel) { return g_compare[channel - 1]; }
uint32_t led_rgb() {
  if (!g_running) return 0;
  uint32_t rgb = 0;
  for (unsigned i = 0; i < 3; i++) rgb = (rgb << 8) | static_cast<uint32_t>(g_compare[i] / 257U);
  return rgb;
}
}  // namespace sim
