// The status LED's layer stack and the colour written to the simulated TIM3.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/led.h"
#include "board_sim.h"
#include "console_capture.h"
#include "platform/serial.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

using board::LEDColor;
using board::LEDOverlay;

// Sets, unsets and destroys LED layers, then checks the colour that reached the simulated timer
// and the text that reached the console. The first set() of a layer puts it on the stack, later
// ones only update its colour, and the highest layer decides what is shown. The console capture is
// shared state: log() reads and restarts it, so a test also calls log() just to drop lines from
// its preparation. line() builds the expected text from the layer's address.
class Led : public testing::Test {
 protected:
  void SetUp() override {
    sdStart(&SD1, nullptr);
    board::init_led();
    test::capture_console();
  }
  // Log lines since the last call.
  static std::string log() {
    // The text needs simulated time to leave through the serial port. Read at once, the last lines
    // could be missing here and turn up in the next call instead.
    chThdSleep(MS2ST(300));
    std::string text = test::console_text();
    test::capture_console();
    return text;
  }
  static std::string line(const char* format, const LEDOverlay& layer, int pos) {
    char buf[80];
    // The address is cut to 32 bits to fit %08x. A format without %d, such as the one for a failed
    // registration, ignores pos.
    snprintf(buf, sizeof buf, format, static_cast<unsigned>(reinterpret_cast<uintptr_t>(&layer)), pos);
    return buf;
  }
};

TEST_F(Led, ComponentsAreScaledBy257) {
  LEDOverlay layer;
  layer.set(LEDColor::WHITE);
  // Multiplying by 257 spreads 8 bits over the full 16: 255 * 257 = 65535.
  for (unsigned ch = 1; ch <= 3; ch++) EXPECT_EQ(sim::led_compare(ch), 65535);
  layer.set(LEDColor::OFF);
  for (unsigned ch = 1; ch <= 3; ch++) EXPECT_EQ(sim::led_compare(ch), 0);
  // Three different components would expose swapped channels: they give 3855, 32896 and 257.
  layer.set_hex_rgb(0x0F8001);
  EXPECT_EQ(sim::led_compare(1), 0x0F * 257);
  EXPECT_EQ(sim::led_compare(2), 0x80 * 257);
  EXPECT_EQ(sim::led_compare(3), 0x01 * 257);
  EXPECT_EQ(sim::led_rgb(), 0x0F8001U);
}

TEST_F(Led, TopLayerIsShownAndTheOneBeneathComesBack) {
  LEDOverlay bottom, top;
  bottom.set(LEDColor::DARK_GREEN);
  EXPECT_EQ(log(), line("LED: 0x%08x registered at pos %d\r\n", bottom, 0));
  top.set(LEDColor::BLUE);
  EXPECT_EQ(log(), line("LED: 0x%08x registered at pos %d\r\n", top, 1));
  EXPECT_EQ(sim::led_rgb(), 0x0000FFU);
  bottom.set(LEDColor::YELLOW);
  EXPECT_EQ(sim::led_rgb(), 0x0000FFU) << "stored, not shown";
  EXPECT_EQ(log(), "") << "an update of a registered layer logs nothing";
  top.unset();
  EXPECT_EQ(log(), line("LED: 0x%08x unregistered from pos %d\r\n", top, 1) + line("LED: 0x%08x reactivated at pos %d\r\n", bottom, 0));
  EXPECT_EQ(sim::led_rgb(), 0xFFFF00U) << "the latest colour of the layer beneath";
}

TEST_F(Led, UnsettingTheOnlyLayerKeepsItsColour) {
  LEDOverlay only;
  only.set(LEDColor::CYAN);
  log();
  only.unset();
  EXPECT_EQ(log(), line("LED: 0x%08x unregistered from pos %d\r\n", only, 0)) << "nothing to reactivate";
  EXPECT_EQ(sim::led_rgb(), 0x00FFFFU);
}

TEST_F(Led, DestroyedLayerUnregisters) {
  LEDOverlay bottom;
  bottom.set(LEDColor::GREEN);
  {
    // There is no unset() here: the destructor at the closing brace has to take the layer off, or
    // red would stay.
    LEDOverlay temporary;
    temporary.set(LEDColor::RED);
    EXPECT_EQ(sim::led_rgb(), 0xFF0000U);
  }
  EXPECT_EQ(sim::led_rgb(), 0x00FF00U);
}

TEST_F(Led, FifthLayerNeverShowsAndIsNotRetriedByItself) {
  LEDOverlay layers[4];
  for (LEDOverlay& l : layers) l.set(LEDColor::GREEN);
  LEDOverlay fifth;
  log();
  fifth.set(LEDColor::RED);
  // A refused layer may ask again, and each refusal logs its own line.
  fifth.set(LEDColor::RED);
  EXPECT_EQ(log(), line("LED: 0x%08x failed to register\r\n", fifth, 0) + line("LED: 0x%08x failed to register\r\n", fifth, 0));
  EXPECT_EQ(sim::led_rgb(), 0x00FF00U);

  layers[3].unset();
  EXPECT_EQ(sim::led_rgb(), 0x00FF00U) << "the freed slot is not taken by the waiting colour";
  log();
  fifth.set(LEDColor::RED);
  EXPECT_EQ(log(), line("LED: 0x%08x registered at pos %d\r\n", fifth, 3));
  EXPECT_EQ(sim::led_rgb(), 0xFF0000U);
}

TEST_F(Led, UnsettingAMiddleLayerMovesTheUpperOnesDown) {
  LEDOverlay a, b, c;
  a.set(LEDColor::RED);
  b.set(LEDColor::GREEN);
  c.set(LEDColor::BLUE);
  log();
  // Blue is already shown, so without this white the colour check below would pass even if unset()
  // wrote nothing.
  board::led_emergency_override(LEDColor::WHITE);
  b.unset();
  EXPECT_EQ(log(), line("LED: 0x%08x unregistered from pos %d\r\n", b, 1) + line("LED: 0x%08x reactivated at pos %d\r\n", c, 1));
  EXPECT_EQ(sim::led_rgb(), 0x0000FFU) << "the top layer's colour is written again";
  LEDOverlay d;
  // c moved from position 2 to 1, so the next layer lands on 2 rather than 3.
  d.set(LEDColor::PURPLE);
  EXPECT_EQ(log(), line("LED: 0x%08x registered at pos %d\r\n", d, 2));
}

TEST_F(Led, EmergencyOverrideBypassesTheLayersUntilTheTopPaintsAgain) {
  LEDOverlay bottom, top;
  bottom.set(LEDColor::DARK_GREEN);
  top.set(LEDColor::DARK_BLUE);
  log();
  board::led_emergency_override(LEDColor::RED);
  EXPECT_EQ(sim::led_rgb(), 0xFF0000U);
  EXPECT_EQ(log(), "") << "no lock, no log";
  bottom.set(LEDColor::PALE_WHITE);
  EXPECT_EQ(sim::led_rgb(), 0xFF0000U) << "a lower layer does not paint over it";
  // The colour equals the one top already had, so set() must write it even when it is unchanged.
  top.set(LEDColor::DARK_BLUE);
  EXPECT_EQ(sim::led_rgb(), 0x00000FU);
}

}  // namespace
