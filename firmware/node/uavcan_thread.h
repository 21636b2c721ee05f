// The Cyphal node thread: set-up, plug-and-play allocation when needed, then the periodic loops
// with a one-tick sleep per pass; it serves the save and restart requests of the handlers.
#pragma once

namespace uavcan_node_1_0 {
// Starts the node thread: 0 when it was created, -1 otherwise. Once, from the start-up sequence.
int init();
}  // namespace uavcan_node_1_0
