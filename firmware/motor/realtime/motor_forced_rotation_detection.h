// The forced-rotation detector's interface is part of the real-time motor code's shared header.
#pragma once

#include "motor/realtime/internal.h"
