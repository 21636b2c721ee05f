// Brings up, inside a unit test, what the motor's real-time code stands on: the console and the
// parameter store (in RAM, at the defaults unless the test sets values after starting it), then on
// request the PWM stage, the motor timer and the ADC, in the order the commutation control starts
// them. Test programs that stand in for the controller's callbacks wrap them at link time (a
// unit.cmake with -Wl,--wrap= and the C++ symbol of motor_timer_callback or
// motor_adc_sample_callback; see tests/unit/motor_timer).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "motor/realtime/adc.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "ram_config_storage.h"
#include "platform/serial.h"
#include "sim.h"
#include "vexlo_chibios/config/config.h"

namespace test {

// Each test case runs in a process of its own (ctest); within one process this starts things once.
inline void start_console_and_parameters() {
  static RamConfigStorage storage;
  static bool started = false;
  if (started) return;
  started = true;
  sdStart(&SD1, nullptr);
  ASSERT_GE(os::config::init(&storage), 0);
}

inline void start_motor_io() {
  ASSERT_EQ(motor_pwm_init(), 0);
  motor_timer_init();
  ASSERT_EQ(motor_adc_init(0.005F), 0);
}

// Virtual time as the motor sees it, and waiting on it from the test's thread.
inline void wait_ms(unsigned ms) { chThdSleep(MS2ST(ms)); }
inline double now_s() { return static_cast<double>(motor_timer_hnsec()) / HNSEC_PER_SEC; }
// Polls every millisecond; returns the virtual seconds it took, or -1 on timeout.
inline double wait_for(const std::function<bool()>& condition, double timeout_s) {
  const double t0 = now_s();
  while (now_s() - t0 < timeout_s) {
    if (condition()) return now_s() - t0;
    wait_ms(1);
  }
  return -1;
}

// Master clock ticks (1/72 us) per PWM period at the defaults.
constexpr sim::ticks_t DEFAULT_PWM_PERIOD_TICKS = 1200;

}  // namespace test
