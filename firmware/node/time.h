// The node's one time base: microseconds of the motor timer since start. Any thread; O(1).
#pragma once

#include "canard.h"

CanardMicrosecond get_monotonic_microseconds();
