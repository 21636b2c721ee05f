// Stand-in until the node is built: nothing on the bus yet.
#include "node/uavcan_thread.h"

namespace uavcan_node_1_0 {
int init() { return 0; }
}  // namespace uavcan_node_1_0
