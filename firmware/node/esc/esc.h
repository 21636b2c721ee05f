// The ESC publishers: feedback (on every accepted setpoint and once per second), power and dynamics
// (with the feedback, at most every 20 ms), status (every 100 ms). Node thread only; subjects come
// from the publication parameters, read at start.
#pragma once

#include "node/state/state.h"

// Nothing while the readiness is SLEEP. Otherwise feedback (if configured), then power and dynamics
// when the 20 ms gate is open, then transmit().
void publish_esc_feedback(node::state::State& state);
// Queues one status message (reads the temperature sensors, a few hundred microseconds).
void publish_esc_status(node::state::State& state);
void publish_esc_power(node::state::State& state);
// Also keeps the previous sample for the acceleration of the next one.
void publish_esc_dynamics(node::state::State& state);
