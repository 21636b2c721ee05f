// Simulated TIM3: keeps the three compare values, from which the simulator shows the LED colour.
// Every change of colour is told on standard error with the colour's name, its value and what set
// it: the top layer of the firmware's LED stack (slot 0 is the first layer registered), or the
// emergency override, which writes past the layers.
#include "platform/led_timer.h"

#include <cstdio>

#include "board_sim.h"
#include "platform/observer.h"

namespace {
uint16_t g_compare[3] = {0, 0, 0};
bool g_running = false;
uint32_t g_shown = 0;  // the colour last told

struct NamedColour {
  uint32_t rgb;
  const char* name;
};
constexpr NamedColour NAMES[] = {
    {0x000000, "off"},        {0xFFFFFF, "white"},     {0xFF0000, "red"},    {0xFFFF00, "yellow"},     {0x00FF00, "green"},
    {0x00FFFF, "cyan"},       {0x0000FF, "blue"},      {0xFF00FF, "purple"}, {0x0F0F0F, "pale white"}, {0x0F0000, "dark red"},
    {0x000F00, "dark green"}, {0x00000F, "dark blue"}, {0x003110, "teal"},
};

const char* name_of(uint32_t rgb) {
  for (const NamedColour& c : NAMES) {
    if (c.rgb == rgb) return c.name;
  }
  return "unnamed";
}

// The firmware writes red, green, blue in that order: the colour is complete with the blue one.
void tell_colour() {
  const uint32_t rgb = sim::led_rgb();
  if (rgb == g_shown) return;
  g_shown = rgb;
  const int slot = observed_led_layer(rgb);
  char by[32];
  if (slot >= 0)
    snprintf(by, sizeof by, "layer %d", slot);
  else
    snprintf(by, sizeof by, "the emergency override");
  fprintf(stderr, "torvin-sim: LED %s #%06x, set by %s, at %.3f s\n", name_of(rgb), rgb, by, sim::now_seconds());
}

}  // namespace

void led_timer_init() {
  g_compare[0] = g_compare[1] = g_compare[2] = 0;
  g_running = true;
}

void led_timer_set_compare(unsigned channel, uint16_t value) {
  if (channel >= 1 && channel <= 3) g_compare[channel - 1] = value;
  if (channel == 3) tell_colour();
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
