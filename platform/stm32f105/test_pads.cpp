// Test pads on GPIO port C: push-pull outputs set and cleared through the bit set/reset register,
// so a write from an interrupt never races a read-modify-write elsewhere.
#include "platform/test_pads.h"

#include <initializer_list>

#include "platform_hal/registers.h"

namespace {
constexpr uint32_t PIN_OUTPUT_PUSH_PULL_2MHZ = 0x2;
}

void testpads_init() {
  for (const unsigned pin : {GPIO_PIN_TEST_A, GPIO_PIN_TEST_ZC}) {
    testpad_write(pin, false);
    reg::gpio_configure(reg::gpioc(), pin, PIN_OUTPUT_PUSH_PULL_2MHZ);
  }
}
