// The Cyphal node thread.
#pragma once

namespace uavcan_node_1_0 {
// Starts the node thread; the result is not examined by the caller.
int init();
}  // namespace uavcan_node_1_0
