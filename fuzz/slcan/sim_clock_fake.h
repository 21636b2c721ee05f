// The simulator's clock and timed events for the CAN fuzz target: virtual time moves only when the
// target runs the armed events, in time order (and in arming order at the same time), as the
// simulator's run loop does. Board straps: hardware revision 1.1 (two CAN interfaces).
#pragma once

#include <cstdint>

namespace fuzz {

// Runs every armed event, and those they arm, until none is left.
void run_events();
// Runs the events due up to the given time from now; the clock then stands at that time.
void run_events_for(uint64_t ticks);

}  // namespace fuzz
