// The bench commands' entry point is part of the commutation control's interface.
#pragma once

#include "motor/realtime/api.h"
