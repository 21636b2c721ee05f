// The board as the motor modules' tests need it: the console port, and the parameter store on the
// board's flash region (in memory in test programs), loaded once per process so that parameters
// can be changed before a module reads them.
#pragma once

#include <gtest/gtest.h>

#include "board/board.h"
#include "platform/serial.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"

namespace motor_test {

inline void start_parameter_store() {
  static const bool console_started = (sdStart(&SD1, nullptr), true);
  (void)console_started;
  static os::stm32::ConfigStorageBackend backend(board::ConfigStorageAddress, board::ConfigStorageSize);
  static const int result = os::config::init(&backend);
  ASSERT_GE(result, 0);
}

inline void set_param(const char* name, float value) { ASSERT_EQ(configSet(name, value), 0) << name; }

}  // namespace motor_test
