// Plug-and-play node-ID allocation for a node without an ID (uavcan.node.id = 255): anonymous
// requests on subject 8166 until an allocator answers for this node's unique-ID hash. Runs in the
// node thread before the receive interrupts are on (frames are polled). Never gives up.
#pragma once

#include "node/state/state.h"

namespace node::pnp {
// Computes the unique-ID hash; with node ID 255 runs the allocation to its end and writes the new
// ID into the parameter (saved by the next store); otherwise returns at once.
void plug_and_play_loop(node::state::State& state);
}  // namespace node::pnp
