// The motor's real-time layer and board fakes of the console fuzz target (motor_fake.cpp).
#pragma once

#include "platform/shell.h"

// The console's command table, as console_init handed it to the shell.
extern const ShellConfig* g_shell_config;

namespace fuzz::motor_fake {
// A fresh boot: the motor idle; `ready` tells whether motor_init has run.
void reset(bool ready);

struct EngagedStep {
  bool engaged;
  int positive, negative;
};
// The step engaged since the last call, if any.
EngagedStep take_engaged_step();
}  // namespace fuzz::motor_fake
